// Moving an MP4 movie's media data: chunk offsets rebased in place, and a
// track's tables rebuilt so that they describe only a prefix of its samples.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CommonTypes.h"
#include "Mp4Atom.h"

namespace data_repair::features {

// How far one track is cut (filled by the playable-prefix analysis).
struct TrackPrefixPatch {
    bool active = false;
    std::string handlerType;
    std::string codec;
    std::uint32_t mediaTimescale = 0;
    std::uint32_t sampleCount = 0;
    std::uint32_t chunkCount = 0;
    std::uint64_t mediaDuration = 0;
    std::uint64_t movieDuration = 0;
    std::vector<std::uint32_t> chunkSampleCounts;
    std::vector<std::uint32_t> chunkDescriptionIndexes;
};

// Containers deeper than this count as damaged and are not entered, so a
// hostile nesting cannot exhaust the stack.
inline constexpr int kMaxAtomDepth = 64;

bool IsContainerAtom(const std::string& type);

// Rebases every stco/co64 entry in [begin, end): an entry below oldBase
// becomes newBase, any other moves by newBase - oldBase. counter grows by one
// per entry written. Returns false when a rebased stco entry would not fit 32
// bits; the buffer is then partly rebased and must be discarded.
bool PatchChunkOffsetTables(ByteBuffer& buffer, std::uint64_t begin, std::uint64_t end, std::uint64_t oldBase,
                            std::uint64_t newBase, std::uint64_t& counter);

// The lowest and highest stco/co64 entry in [begin, end) and how many
// entries there are: where the chunks a movie index names lie in its file.
struct ChunkOffsetBounds {
    std::uint64_t count = 0;
    std::uint64_t low = kNoPosition;
    std::uint64_t high = 0;
    // True when every chunk starts inside [first, last).
    bool Within(std::uint64_t first, std::uint64_t last) const { return count == 0 || (low >= first && high < last); }
};
ChunkOffsetBounds FindChunkOffsetBounds(ByteView buffer, std::uint64_t begin, std::uint64_t end);

ByteBuffer PatchStcoAtom(const ByteBuffer& atom, std::uint32_t keep, bool wide);
ByteBuffer PatchRunCountAtom(const ByteBuffer& atom, std::uint32_t keep, std::uint64_t prefixLength);
// patch may be null: then only mvhd changes.
ByteBuffer PatchLeafAtom(const ByteBuffer& atom, const TrackPrefixPatch* patch, std::uint64_t movieDuration);
ByteBuffer RebuildContainerAtom(const ByteBuffer& buffer, const Atom& container, const TrackPrefixPatch* patch);
void OverwriteLe64(ByteBuffer& buffer, std::uint64_t position, std::uint64_t value);

} // namespace data_repair::features
