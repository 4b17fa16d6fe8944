// One atom (box) of an ISO base media file read from a byte buffer: the one
// atom reader that the audio and video features share.
#pragma once

#include <cstdint>
#include <string>

#include "CommonTypes.h"

namespace data_repair::features {

struct Atom {
    std::string type;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t headerSize = 8;
    bool valid = false;
    bool clamped = false;
};

// The bytes available end at min(limit, buffer length).
Atom ReadAtom(ByteView buffer, std::uint64_t offset, std::uint64_t limit);
// The same read when only the header is in memory: headerBytes (up to 16) of
// an atom at offset, with remaining bytes from there to the end of the data.
Atom ReadAtomHeader(const std::uint8_t* header, std::uint64_t headerBytes, std::uint64_t offset,
                    std::uint64_t remaining);

} // namespace data_repair::features

#include <vector>

namespace data_repair::features {

// The sample-table atoms of one track; each is the empty atom when absent.
struct TrackTables {
    Atom stts;
    Atom ctts;
    Atom stss;
    Atom stsc;
    Atom stsz;
    Atom stco;
    Atom co64;
};

struct StscRow {
    std::uint32_t firstChunk = 0;
    std::uint32_t samplesPerChunk = 0;
    std::uint32_t sampleDescriptionIndex = 0;
};

// Valid top-level atoms in file order; unreadable bytes are crossed one at a
// time.
std::vector<Atom> ParseTopAtoms(ByteView buffer);
// Valid atoms following each other from begin; stops at the first damaged one.
std::vector<Atom> ParseChildAtoms(ByteView buffer, std::uint64_t begin, std::uint64_t end);
Atom FindAtom(const std::vector<Atom>& atoms, const std::string& type);
Atom FindPathAtom(ByteView buffer, std::uint64_t begin, std::uint64_t end,
                  const std::vector<std::string>& path);
// First valid atom of the type found by a raw byte search (also inside the
// range of another atom).
Atom FindAtomAnywhere(ByteView buffer, const std::string& type);
// The valid atom whose four type bytes, equal to type, lie at typePosition.
Atom AtomWithTypeAt(ByteView buffer, std::uint64_t typePosition, const std::string& type);
// kNoPosition when no readable ftyp atom exists.
std::uint64_t FindMp4FtypStart(ByteView buffer);
ByteBuffer AtomBytes(ByteView buffer, const Atom& atom);
// Whether a moov cut by the end of the data lost part of its index (the
// movie header or a track), as against only metadata behind its tracks.
bool MoovIndexCut(ByteView buffer, const Atom& moov);
// The bytes of media a moov's sample tables name, over all its tracks;
// kNoPosition when a table cannot be read.
std::uint64_t MediaBytesNamed(ByteView file, const Atom& moov);
std::string HandlerType(ByteView buffer, const Atom& track);
TrackTables FindTrackTables(ByteView buffer, const Atom& track);
// Uses the 64-bit size form when the atom does not fit a 32-bit size.
ByteBuffer MakeAtom(const std::string& type, ByteView payload);
bool IsMp4FamilyFormat(const std::string& format);

} // namespace data_repair::features
