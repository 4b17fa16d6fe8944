// A PDF's page tree, its pages and their content read by the document
// repair's own object reader, for the strict read of a file. The PDF library
// keeps every object it reads until it is let go of, so that walking the
// pages of a large file through it holds them all; this walk holds the path
// from the root, a bit per object number and a few object streams. It takes
// what it cannot read for certain as the library would (syntax beyond the
// plain, filters other than Flate, object streams whose header or members
// the library might read otherwise, anything of an encrypted file's object
// streams) as uncertain and leaves it to the library, so that the verdict of
// a strict read is never weaker for it.
// The library's C++17 bridge includes this header: plain types only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace data_repair::pdf {

struct ObjectId {
    std::uint64_t number = 0;
    std::uint32_t generation = 0;
};

// One entry of the cross-reference as the library read it.
struct ListedObject {
    ObjectId id;
    std::uint8_t type = 0;     // 0 free, 1 at offset, 2 in an object stream
    std::uint64_t offset = 0;  // of a type 1 entry, from the header
    std::uint64_t stream = 0;  // of a type 2 entry, the object stream's number
};

struct PageTreeReading {
    enum class Outcome {
        Read,      // every node and page read; settled and pagesForLibrary say the rest
        Fault,     // the tree has a fault the library reports too (fault says which)
        Uncertain, // the tree must be walked by the library
    };
    Outcome outcome = Outcome::Uncertain;
    std::string fault;
    // Objects read and judged whole (nodes, pages and their content):
    // nothing else need read them again.
    std::vector<ObjectId> settled;
    // Pages whose content (or the page itself) only the library can judge.
    std::vector<ObjectId> pagesForLibrary;
};

// The file is the size bytes at data; fd, when not -1, is an open file
// holding exactly them, read instead of the bytes. table: every entry of the
// cross-reference, ordered by number and generation. catalog: the object the
// trailer's /Root names.
PageTreeReading ReadPageTree(const unsigned char* data, std::size_t size, int fd,
                             const std::vector<ListedObject>& table, ObjectId catalog, bool encrypted);

} // namespace data_repair::pdf
