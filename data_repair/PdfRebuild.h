// A PDF read as a strict reader reads it, and a PDF whose structure must be
// rebuilt written again whole, both through libqpdf: its recovery rebuilds a
// broken cross-reference from the objects themselves, and its writer keeps
// encryption (and with it the file identifier the keys depend on). The strict
// read walks the page tree with our own reader (PdfPageTree.h) wherever that
// reader is certain. libqpdf reports trouble by throwing; nothing it throws
// leaves these calls.
#pragma once

#include <cstddef>
#include <string>

#include "CommonTypes.h"

namespace data_repair::pdf {

// What a strict read of every object, stream and page content found.
struct StrictCheck {
    bool opened = false;        // the file could be read at all, recovery included
    bool passwordNeeded = false; // encrypted with a password not known here: not judged
    std::size_t problems = 0;   // warnings and errors of the read
    std::string firstProblem;

    bool Clean() const { return opened && problems == 0; }
};

class PdfRebuild {
public:
    // Reads every object (which checks the cross-reference, the object
    // numbers and every stream's /Length against its endstream) and decodes
    // every stream whose filters are general (Flate, LZW, ASCII,
    // run-length), and parses every page's content.
    static StrictCheck Check(ByteView bytes);
    // The same read without decoding streams other than page content: the
    // cross-reference, objects, lengths, trailer and pages only.
    static StrictCheck CheckStructure(ByteView bytes);
    // Whether a reader would show a document at all: a catalog and a page
    // tree with a page in it (or a password this check cannot give).
    static bool Opens(ByteView bytes);
    // Reads the file with recovery and writes it again; empty with the error
    // text when it could not be read or written. An encrypted file keeps its
    // encryption and identifier; one that cannot be opened without a
    // password is not written.
    static ByteBuffer Rebuild(ByteView bytes, std::string* error);
};

} // namespace data_repair::pdf
