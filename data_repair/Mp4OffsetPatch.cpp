/*
 * Moves and trims MP4 index tables in two independent ways. One walks a byte range recursively and
 * rebases chunk offsets inside the caller's buffer, or only measures their bounds. The other
 * rebuilds a container bottom-up: children are rebuilt or patched first, then wrapped in a new
 * atom, so every enclosing size follows from what was really kept. Trimming copies chunk offsets
 * unchanged, so media that also moves needs the rebasing pass as well. The rebuilding side shares
 * no state except the patch, whose sample count, chunk count, chunk lists and durations must agree
 * with each other.
 */
#include "Mp4OffsetPatch.h"

#include <algorithm>
#include <array>

#include "BinaryUtil.h"

namespace data_repair::features {

namespace {

// Only these are taken apart when a track is rebuilt. Other containers, such as dinf or udta, go
// through PatchLeafAtom as one block and come out byte for byte, since it matches none of their
// types.
bool IsTrackContainer(const std::string& type)
{
    return type == "trak" || type == "mdia" || type == "minf" || type == "stbl" || type == "edts";
}

// Holds a value that is too large at the 32-bit maximum instead of letting it wrap: 0x100000005
// becomes 0xFFFFFFFF, where a plain cast would store 5.
std::uint32_t Saturate32(std::uint64_t value)
{
    return std::uint32_t(std::min<std::uint64_t>(value, 0xFFFFFFFFull));
}

// Writes a duration into a header copy: 64-bit at wideAt for version 1,
// saturated 32-bit at narrowAt otherwise.
ByteBuffer WithDuration(const ByteBuffer& atom, std::uint64_t wideAt, std::uint64_t narrowAt, std::uint64_t value)
{
    ByteBuffer copy = atom;
    // Positions count from the atom's start and assume an 8-byte header, which puts the version at
    // byte 8. The 32-bit field furthest in, that of tkhd at 28, ends at byte 32, so anything
    // shorter is returned unchanged.
    if (copy.size() < 32)
        return copy;
    if (copy[8] == 1)
        binary::OverwriteBe64(&copy, wideAt, value);
    else
        binary::OverwriteBe32(&copy, narrowAt, Saturate32(value));
    return copy;
}

// Rewrites one table's entries where they stand, so no atom changes size. With oldBase 1000 and
// newBase 400, an entry of 1500 becomes 900, and one of 900, which lies before the old base,
// becomes 400. False means a 32-bit entry could not hold its result; the entries before it are
// already changed.
bool RebaseTable(ByteBuffer& buffer, const Atom& atom, std::uint64_t oldBase, std::uint64_t newBase,
                 std::uint64_t& counter)
{
    const std::uint64_t payload = atom.offset + atom.headerSize;
    const std::uint64_t atomEnd = atom.offset + atom.size;
    // The payload opens with 4 bytes of version and flags and a 4-byte count. A table too short
    // for both has no entries to move, which is not a failure.
    if (atomEnd < payload + 8)
        return true;
    const bool wide = atom.type == "co64";
    const std::uint64_t width = wide ? 8 : 4;
    const std::uint32_t count = binary::ReadBe32(buffer, payload + 4);
    std::uint64_t at = payload + 8;
    // The stated count is not relied on alone: the walk also ends at the last entry that lies
    // whole inside the atom, so a count that is too high cannot reach into the next atom.
    for (std::uint32_t i = 0; i < count && at + width <= atomEnd; ++i, at += width) {
        const std::uint64_t value = wide ? binary::ReadBe64(buffer, at) : binary::ReadBe32(buffer, at);
        // The comparison comes first because the subtraction is unsigned: an entry below oldBase
        // would wrap to a huge offset.
        const std::uint64_t rebased = value < oldBase ? newBase : value - oldBase + newBase;
        if (wide) {
            binary::OverwriteBe64(&buffer, at, rebased);
        } else {
            // Stored modulo 2^32 the offset would point at the wrong bytes.
            if (rebased > 0xFFFFFFFFull || (value >= oldBase && rebased < newBase))
                return false;
            binary::OverwriteBe32(&buffer, at, std::uint32_t(rebased));
        }
        ++counter;
    }
    return true;
}

// Walks the atoms in [begin, end) and goes down into containers. The first table that fails ends
// the whole walk, through every level of the recursion.
bool PatchRange(ByteBuffer& buffer, std::uint64_t begin, std::uint64_t end, std::uint64_t oldBase,
                std::uint64_t newBase, std::uint64_t& counter, int depth)
{
    const std::uint64_t limit = std::min<std::uint64_t>(end, buffer.size());
    std::uint64_t pos = begin;
    // pos is compared with limit before the subtraction, as an atom's end or a container's inner
    // start may lie past limit, and the unsigned difference would then wrap and keep the loop
    // running.
    while (pos <= limit && limit - pos >= 8) {
        const Atom atom = ReadAtom(buffer, pos, limit);
        if (!atom.valid) {
            // Where no atom can be read, the walk moves on one byte and tries again, so tables
            // behind a damaged stretch are still found.
            ++pos;
            continue;
        }
        if (atom.type == "stco" || atom.type == "co64") {
            if (!RebaseTable(buffer, atom, oldBase, newBase, counter))
                return false;
        } else if (IsContainerAtom(atom.type) && depth < kMaxAtomDepth) {
            // The children of a meta atom start behind 4 bytes of version and flags, which the
            // other containers here do not have.
            const std::uint64_t inner = atom.offset + atom.headerSize + (atom.type == "meta" ? 4 : 0);
            if (!PatchRange(buffer, inner, atom.offset + atom.size, oldBase, newBase, counter, depth + 1))
                return false;
        }
        pos = atom.offset + atom.size;
    }
    return true;
}

// Takes the same steps as PatchRange, including the byte-wise search past damage, so the bounds
// cover the entries that a rebase of the same range would change. The two walks must be kept in
// step.
void BoundsInRange(ByteView buffer, std::uint64_t begin, std::uint64_t end, ChunkOffsetBounds& bounds, int depth)
{
    const std::uint64_t limit = std::min<std::uint64_t>(end, buffer.size());
    std::uint64_t pos = begin;
    while (pos <= limit && limit - pos >= 8) {
        const Atom atom = ReadAtom(buffer, pos, limit);
        if (!atom.valid) {
            ++pos;
            continue;
        }
        if (atom.type == "stco" || atom.type == "co64") {
            const std::uint64_t width = atom.type == "co64" ? 8 : 4;
            const std::uint64_t tableEnd = atom.offset + atom.size;
            const std::uint32_t count = binary::ReadBe32(buffer, atom.offset + atom.headerSize + 4);
            std::uint64_t at = atom.offset + atom.headerSize + 8;
            for (std::uint32_t i = 0; i < count && at + width <= tableEnd; ++i, at += width) {
                const std::uint64_t offset =
                    width == 8 ? binary::ReadBe64(buffer, at) : std::uint64_t(binary::ReadBe32(buffer, at));
                bounds.low = std::min(bounds.low, offset);
                bounds.high = std::max(bounds.high, offset);
                ++bounds.count;
            }
        } else if (IsContainerAtom(atom.type) && depth < kMaxAtomDepth) {
            const std::uint64_t inner = atom.offset + atom.headerSize + (atom.type == "meta" ? 4 : 0);
            BoundsInRange(buffer, inner, atom.offset + atom.size, bounds, depth + 1);
        }
        pos = atom.offset + atom.size;
    }
}

// Folds the per-chunk lists into stsc rows. A row holds for every chunk up to the next row's first
// chunk, so a new one is needed only where the sample count or the description changes. Chunks of
// 10, 10 and 4 samples with description 1 give the rows (1, 10, 1) and (3, 4, 1); chunk numbers
// start at 1.
std::vector<StscRow> RowsFromPatch(const TrackPrefixPatch& patch)
{
    std::vector<StscRow> rows;
    const std::size_t chunks = std::min(patch.chunkSampleCounts.size(), patch.chunkDescriptionIndexes.size());
    for (std::size_t i = 0; i < chunks; ++i) {
        const std::uint32_t samples = patch.chunkSampleCounts[i];
        const std::uint32_t description = patch.chunkDescriptionIndexes[i];
        if (rows.empty() || rows.back().samplesPerChunk != samples || rows.back().sampleDescriptionIndex != description)
            rows.push_back(StscRow{std::uint32_t(i + 1), samples, description});
    }
    return rows;
}

// The edits of a track cut to the media kept: an edit that shows more than
// the kept samples last ends with them and the edits behind it go. Empty edits (a delay
// before the media starts) stay as they are.
ByteBuffer PatchElst(const ByteBuffer& atom, const TrackPrefixPatch& patch)
{
    if (atom.size() < 28 || binary::ReadBe32(atom, 12) == 0)
        return atom;
    const bool version1 = atom[8] == 1;
    if (version1 && atom.size() < 40)
        return atom;
    const std::uint64_t entrySize = version1 ? 20 : 12;
    const std::uint32_t count = binary::ReadBe32(atom, 12);
    ByteBuffer entries;
    std::uint32_t kept = 0;
    bool media = false;
    for (std::uint64_t i = 0, at = 16; i < count && at + entrySize <= atom.size(); ++i, at += entrySize) {
        const std::uint64_t duration = version1 ? binary::ReadBe64(atom, at) : binary::ReadBe32(atom, at);
        // The 32-bit media time is cast to signed before it is widened, so that 0xFFFFFFFF reads
        // as -1, the mark of an empty edit, and not as 4294967295.
        const std::int64_t mediaTime = version1 ? std::int64_t(binary::ReadBe64(atom, at + 8))
                                                : std::int64_t(std::int32_t(binary::ReadBe32(atom, at + 4)));
        std::uint64_t shown = duration;
        if (mediaTime >= 0) {
            // The media time is compared in the track's own timescale, while edit durations are in
            // the movie's, hence the two different durations of the patch. An edit that starts at
            // or past the end of the kept media has nothing to show.
            if (std::uint64_t(mediaTime) >= patch.mediaDuration)
                break;
            // The media time is where presentation starts (past the samples'
            // reorder delay): the kept samples show for their full length.
            shown = std::min(duration, patch.movieDuration);
            media = true;
        }
        if (version1)
            binary::WriteBe64(&entries, shown);
        else
            binary::WriteBe32(&entries, std::uint32_t(shown));
        // Media time and rate are the last 12 bytes of a version 1 entry and the last 8 of a
        // version 0 one; they are copied as they are, since only the duration changes.
        binary::AppendBytes(&entries, binary::Slice(atom, at + entrySize - (version1 ? 12 : 8), version1 ? 12 : 8));
        ++kept;
        if (shown < duration)
            break;
    }
    // Delays alone would show nothing of the track: no edit is left then.
    if (!media) {
        kept = 0;
        entries.clear();
    }
    ByteBuffer payload = binary::Slice(atom, 8, 4);
    binary::WriteBe32(&payload, kept);
    binary::AppendBytes(&payload, entries);
    return MakeAtom("elst", payload);
}

// Keeps the version, the flags and the common sample size, then lowers the count. A common size
// other than 0 means that no table follows, so entries are copied only when it is 0.
ByteBuffer PatchStsz(const ByteBuffer& atom, const TrackPrefixPatch& patch)
{
    if (atom.size() < 20)
        return atom;
    ByteBuffer payload = binary::Slice(atom, 8, 8);
    const std::uint32_t n = std::min(binary::ReadBe32(atom, 16), patch.sampleCount);
    binary::WriteBe32(&payload, n);
    if (binary::ReadBe32(atom, 12) == 0)
        for (std::uint64_t i = 0, at = 20; i < n && at + 4 <= atom.size(); ++i, at += 4)
            binary::AppendBytes(&payload, binary::Slice(atom, at, 4));
    return MakeAtom("stsz", payload);
}

ByteBuffer PatchStss(const ByteBuffer& atom, const TrackPrefixPatch& patch)
{
    if (atom.size() < 16)
        return atom;
    ByteBuffer kept;
    std::uint32_t keptCount = 0;
    const std::uint32_t count = binary::ReadBe32(atom, 12);
    for (std::uint64_t i = 0, at = 16; i < count && at + 4 <= atom.size(); ++i, at += 4) {
        const std::uint32_t sample = binary::ReadBe32(atom, at);
        // Sample numbers start at 1, so the last kept sample's number equals sampleCount and still
        // belongs. Each entry is tested by itself, and the count is written only after the loop,
        // when it is known.
        if (sample <= patch.sampleCount) {
            binary::WriteBe32(&kept, sample);
            ++keptCount;
        }
    }
    ByteBuffer payload = binary::Slice(atom, 8, 4);
    binary::WriteBe32(&payload, keptCount);
    binary::AppendBytes(&payload, kept);
    return MakeAtom("stss", payload);
}

// The old rows are not consulted, only the version and flags are kept: the cut can end inside a
// chunk, and the patch's lists already state how many samples each kept chunk still holds.
ByteBuffer PatchStsc(const ByteBuffer& atom, const TrackPrefixPatch& patch)
{
    if (atom.size() < 16)
        return atom;
    const std::vector<StscRow> rows = RowsFromPatch(patch);
    ByteBuffer payload = binary::Slice(atom, 8, 4);
    binary::WriteBe32(&payload, std::uint32_t(rows.size()));
    for (const StscRow& row : rows) {
        binary::WriteBe32(&payload, row.firstChunk);
        binary::WriteBe32(&payload, row.samplesPerChunk);
        binary::WriteBe32(&payload, row.sampleDescriptionIndex);
    }
    return MakeAtom("stsc", payload);
}

// Reassembles the container from its children. Leaves are given a movie duration of 0, which only
// mvhd would use, so a moov must not be rebuilt through here: its mvhd would lose its duration. A
// container at the depth limit comes out empty.
ByteBuffer RebuildContainer(const ByteBuffer& buffer, const Atom& container, const TrackPrefixPatch* patch, int depth)
{
    ByteBuffer children;
    if (depth < kMaxAtomDepth) {
        for (const Atom& child :
             ParseChildAtoms(buffer, container.offset + container.headerSize, container.offset + container.size)) {
            if (IsTrackContainer(child.type))
                binary::AppendBytes(&children, RebuildContainer(buffer, child, patch, depth + 1));
            else
                binary::AppendBytes(&children,
                                    PatchLeafAtom(binary::Slice(buffer, child.offset, child.size), patch, 0));
        }
    }
    return MakeAtom(container.type, children);
}

} // namespace

// Decides where the offset walks go down. An atom not listed is stepped over whole, so a chunk
// offset table inside one is neither rebased nor counted.
bool IsContainerAtom(const std::string& type)
{
    static const std::array<const char*, 12> containers = {"moov", "trak", "mdia", "minf", "stbl", "edts",
                                                           "dinf", "udta", "meta", "ilst", "moof", "traf"};
    return std::find(containers.begin(), containers.end(), type) != containers.end();
}

bool PatchChunkOffsetTables(ByteBuffer& buffer, std::uint64_t begin, std::uint64_t end, std::uint64_t oldBase,
                            std::uint64_t newBase, std::uint64_t& counter)
{
    return PatchRange(buffer, begin, end, oldBase, newBase, counter, 0);
}

ChunkOffsetBounds FindChunkOffsetBounds(ByteView buffer, std::uint64_t begin, std::uint64_t end)
{
    ChunkOffsetBounds bounds;
    BoundsInRange(buffer, begin, end, bounds, 0);
    return bounds;
}

// Keeps the first keep chunk offsets with their old values. wide sets both the entry width that is
// read and the type that is written, so it must match the atom passed in.
ByteBuffer PatchStcoAtom(const ByteBuffer& atom, std::uint32_t keep, bool wide)
{
    if (atom.size() < 16)
        return atom;
    ByteBuffer payload = binary::Slice(atom, 8, 4);
    const std::uint32_t n = std::min(binary::ReadBe32(atom, 12), keep);
    binary::WriteBe32(&payload, n);
    const std::uint64_t width = wide ? 8 : 4;
    for (std::uint64_t i = 0, at = 16; i < n && at + width <= atom.size(); ++i, at += width)
        binary::AppendBytes(&payload, binary::Slice(atom, at, width));
    return MakeAtom(wide ? "co64" : "stco", payload);
}

// Cuts a table of (sample count, value) runs to its first keep samples by shortening the run in
// which the cut falls. With keep 25, the runs (10, a) and (20, b) become (10, a) and (15, b).
// prefixLength is the number of bytes between the atom header and the run count. Runs that cover
// fewer than keep samples are not extended.
ByteBuffer PatchRunCountAtom(const ByteBuffer& atom, std::uint32_t keep, std::uint64_t prefixLength)
{
    if (atom.size() < prefixLength + 12)
        return atom;
    ByteBuffer runs;
    std::uint32_t runCount = 0;
    std::uint32_t remaining = keep;
    const std::uint32_t n = binary::ReadBe32(atom, prefixLength + 8);
    for (std::uint64_t i = 0, at = prefixLength + 12; i < n && at + 8 <= atom.size() && remaining > 0;
         ++i, at += 8) {
        const std::uint32_t taken = std::min(binary::ReadBe32(atom, at), remaining);
        binary::WriteBe32(&runs, taken);
        binary::AppendBytes(&runs, binary::Slice(atom, at + 4, 4));
        remaining -= taken;
        ++runCount;
    }
    ByteBuffer payload = binary::Slice(atom, 8, prefixLength);
    binary::WriteBe32(&payload, runCount);
    binary::AppendBytes(&payload, runs);
    return MakeAtom(binary::ReadAscii(atom, 4, 4), payload);
}

ByteBuffer PatchLeafAtom(const ByteBuffer& atom, const TrackPrefixPatch* patch, std::uint64_t movieDuration)
{
    const std::string type = binary::ReadAscii(atom, 4, 4);
    // Comes before the patch test because the movie header belongs to no track: it takes the
    // movieDuration argument, while every other atom here takes its values from the patch.
    if (type == "mvhd")
        return WithDuration(atom, 32, 24, movieDuration);
    if (!patch || !patch->active)
        return atom;
    // tkhd has a track ID and a reserved field ahead of its duration, where mvhd and mdhd have
    // just a timescale, so its duration lies 4 bytes further in. It counts in the movie's
    // timescale, mdhd in the track's own.
    if (type == "tkhd")
        return WithDuration(atom, 36, 28, patch->movieDuration);
    if (type == "mdhd")
        return WithDuration(atom, 32, 24, patch->mediaDuration);
    if (type == "elst")
        return PatchElst(atom, *patch);
    if (type == "stts" || type == "ctts")
        return PatchRunCountAtom(atom, patch->sampleCount, 4);
    // sbgp has a 4-byte grouping type behind its version and flags, and in version 1 a 4-byte
    // parameter as well, so its run count comes 8 or 12 bytes after the header.
    if (type == "sbgp")
        return PatchRunCountAtom(atom, patch->sampleCount, atom.size() > 8 && atom[8] == 1 ? 12 : 8);
    if (type == "stsz")
        return PatchStsz(atom, *patch);
    if (type == "stco" || type == "co64")
        return PatchStcoAtom(atom, patch->chunkCount, type == "co64");
    if (type == "stss")
        return PatchStss(atom, *patch);
    if (type == "stsc")
        return PatchStsc(atom, *patch);
    return atom;
}

ByteBuffer RebuildContainerAtom(const ByteBuffer& buffer, const Atom& container, const TrackPrefixPatch* patch)
{
    return RebuildContainer(buffer, container, patch, 0);
}

// Stores the lowest byte first, unlike the big-endian fields of the atoms above. The buffer is
// never extended: where 8 bytes do not fit at position, nothing is written and the caller is not
// told.
void OverwriteLe64(ByteBuffer& buffer, std::uint64_t position, std::uint64_t value)
{
    if (!binary::Fits(buffer, position, 8))
        return;
    for (int i = 0; i < 8; ++i)
        buffer[position + i] = std::uint8_t(value >> (8 * i));
}

} // namespace data_repair::features
