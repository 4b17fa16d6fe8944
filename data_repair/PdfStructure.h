// The parts of a PDF's structure that the document repair reads beyond its
// object scan: cross-reference tables and streams with their trailers,
// object streams, and the encryption dictionary. Everything is read from the
// file's bytes as they are; nothing is ever decrypted, and every read stays
// inside the bytes, bounded in depth, count and inflated size.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "CommonTypes.h"

namespace data_repair::pdf {

// Object numbers above this are not listed, so that a rebuilt table stays
// bounded whatever numbers a damaged file claims.
inline constexpr std::uint64_t kMaxObjectNumber = 8'388'607;

// One object definition the object scan found: where its number starts and
// its generation.
struct ObjectPlace {
    std::uint64_t position = 0;
    std::uint32_t generation = 0;
};

// Every object definition in file order (a number may appear more than once).
struct ObjectDefinition {
    std::uint64_t number = 0;
    ObjectPlace place;
};

// A definition and the position up to which it may be read (the next
// definition or the end of the bytes).
struct DefinitionSpan {
    std::uint64_t number = 0;
    std::uint64_t position = 0;
    std::uint64_t limit = 0;
};

// The keys a rebuilt trailer carries over, each as the raw text of its value
// (a reference, a dictionary or an array); empty when no trailer holds it.
struct TrailerKeys {
    std::string root;
    std::string info;
    std::string encrypt;
    std::string id;
};

// An object kept inside an object stream.
struct CompressedPlace {
    std::uint64_t stream = 0;         // the object stream's number
    std::uint64_t index = 0;          // the object's index in it
    std::uint64_t streamPosition = 0; // where the object stream is defined
};

struct CompressedObjects {
    std::map<std::uint64_t, CompressedPlace> objects;
    // A catalog found inside an object stream whose content could be read;
    // 0 when none.
    std::uint64_t catalog = 0;
};

// The keys of the last trailer dictionary or cross-reference stream
// dictionary holding each, in file order. definitions are the object scan's
// matches over the same bytes.
TrailerKeys CollectTrailerKeys(ByteView bytes, const std::vector<ObjectDefinition>& definitions);

// The objects kept in object streams: those the file's cross-reference
// streams list, and, when readStreams is set (an unencrypted file), those the
// object streams' own headers name, each object stream read only up to its
// declared /N and /First. Of two places for one object the later object
// stream wins. lastDefinitions maps each number to its last definition.
CompressedObjects CollectCompressedObjects(ByteView bytes, const std::vector<ObjectDefinition>& definitions,
                                           const std::map<std::uint64_t, ObjectPlace>& lastDefinitions,
                                           bool readStreams);

// The object number a reference ("12 0 R") names; kNoPosition for any other
// value.
std::uint64_t ReferencedObject(const std::string& value);

// Whether a trailer's /ID value reads as a file identifier: an array whose
// hex strings hold nothing but hex digits and white space. Keys of versions
// below 5 are made from it, so one garbled is as good as lost.
bool IdentifierReadable(const std::string& value);

// What following startxref through every cross-reference section finds.
struct CrossReferenceCheck {
    bool hasStartxref = false;
    // Empty when the sections read and every entry points at its object.
    std::string problem;
    std::uint64_t problemOffset = 0;
    // Set when the sections read but the trailer names no catalog they list.
    bool rootMissing = false;
    // Set when a trailer names an encryption dictionary that is not there or
    // is not one, or one whose key needs the file identifier the trailer
    // lacks.
    bool encryptionDamaged = false;
    // Set when the file holds an encryption dictionary that no trailer names.
    bool encryptionUnnamed = false;
    // Set when an encrypted file whose keys do not depend on it lacks the
    // file identifier readers still expect.
    bool identifierMissing = false;
    // Set when the catalog's page tree is not listed.
    bool pagesMissing = false;
};

// definitions are the object scan's matches over the same bytes: a
// definition after everything the cross-reference lists that it does not
// list is an update whose section was lost.
// What a pass over every byte learnt along with the definitions, so that the
// cross-reference check need not read the bytes again at every object.
struct DefinitionFacts {
    // One per definition, in the same order: its "n g obj" reads as the
    // start of the object the cross-reference points at (ObjectHeaderAt), and
    // an "endobj" lies between it and the next definition (or the end).
    std::vector<std::uint8_t> headerReads;
    std::vector<std::uint8_t> endobjFollows;
    // The definitions whose bytes mention "/Standard" (see
    // FindEncryptionDictionary).
    std::vector<DefinitionSpan> mentioningStandard;
};

// "n g obj" at position (white space before it allowed): sets the number and
// generation and gives the position after "obj"; kNoPosition when none.
std::uint64_t ObjectHeaderAt(ByteView bytes, std::uint64_t position, std::uint64_t* number,
                             std::uint64_t* generation);

// facts, when given, hold what a pass over the same bytes learnt with the
// definitions; the check then reads the bytes only where the facts say
// nothing, and its verdicts are the same.
CrossReferenceCheck CheckCrossReference(ByteView bytes, const std::vector<ObjectDefinition>& definitions,
                                        const DefinitionFacts* facts = nullptr);

// The number of the last standard encryption dictionary among the
// definitions (a dictionary with /Filter /Standard, /O and /U); kNoPosition
// when there is none.
std::uint64_t FindEncryptionDictionary(ByteView bytes, const std::vector<ObjectDefinition>& definitions);
// The same among the definitions whose bytes mention "/Standard", as a pass
// that found them itself gives them: each once, in file order.
std::uint64_t FindEncryptionDictionary(ByteView bytes, const std::vector<DefinitionSpan>& mentioningStandard);

// The /V of the encryption dictionary that encryptValue (a trailer's
// /Encrypt) names; 0 when it cannot be read.
std::uint64_t EncryptionVersion(ByteView bytes, const std::map<std::uint64_t, ObjectPlace>& lastDefinitions,
                                const std::string& encryptValue);

// One row of a cross-reference stream: type 0 (free), 1 (offset and
// generation) or 2 (object stream and index).
struct CrossReferenceRow {
    std::uint8_t type = 0;
    std::uint64_t field2 = 0;
    std::uint64_t field3 = 0;
};

// Appends a cross-reference stream object numbered rows.size() (rows hold
// objects 0 to rows.size() - 1; the stream lists itself), then startxref and
// the end marker. text starts at offset textStart of the file it ends.
// trailerEntries is dictionary text put in the stream's dictionary
// (" /Root 1 0 R /ID [...]").
void AppendCrossReferenceStream(ByteBuffer* text, std::uint64_t textStart, std::vector<CrossReferenceRow> rows,
                                const std::string& trailerEntries);

} // namespace data_repair::pdf
