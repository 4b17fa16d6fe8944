#include "DocumentRepairFeature.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>

#include "BinaryUtil.h"
#include "BoundedInflate.h"
#include "Deflate64Inflate.h"
#include "CoreUtil.h"
#include "DocumentRepairShared.h"
#include "RepairReport.h"
#include "platform/ReadOnlyFileMapping.h"

namespace data_repair::features {

using namespace document;

namespace {

const std::array<std::uint8_t, 4> kLocalHeader = {0x50, 0x4B, 0x03, 0x04};
const std::array<std::uint8_t, 4> kCentralHeader = {0x50, 0x4B, 0x01, 0x02};
const std::array<std::uint8_t, 4> kEndRecord = {0x50, 0x4B, 0x05, 0x06};
const std::array<std::uint8_t, 4> kDataDescriptor = {0x50, 0x4B, 0x07, 0x08};

bool IsZipSignatureAt(ByteView bytes, std::uint64_t at)
{
    if (!binary::Fits(bytes, at, 4) || bytes[at] != 0x50 || bytes[at + 1] != 0x4B)
        return false;
    const std::uint8_t a = bytes[at + 2], b = bytes[at + 3];
    return (a == 3 && b == 4) || (a == 1 && b == 2) || (a == 5 && b == 6) || (a == 7 && b == 8);
}

bool SignatureAt(ByteView bytes, std::uint64_t at, const std::array<std::uint8_t, 4>& signature)
{
    return binary::Fits(bytes, at, 4) && std::equal(signature.begin(), signature.end(), bytes.begin() + at);
}

// Every ZIP record signature of the file, found in one pass, so that the
// boundary searches of all entries together stay linear.
class ZipBoundaries {
public:
    explicit ZipBoundaries(ByteView bytes)
    {
        const std::uint8_t* data = bytes.data();
        const std::uint64_t size = bytes.size();
        std::uint64_t at = 0;
        while (size >= 4 && at + 4 <= size) {
            const void* hit = std::memchr(data + at, 0x50, size - 3 - at);
            if (!hit)
                break;
            at = std::uint64_t(static_cast<const std::uint8_t*>(hit) - data);
            if (IsZipSignatureAt(bytes, at)) {
                if (at <= 0xFFFFFFFFull)
                    low_.push_back(std::uint32_t(at));
                else
                    high_.push_back(at);
            }
            ++at;
        }
    }
    std::uint64_t NextFrom(std::uint64_t from) const
    {
        if (from <= 0xFFFFFFFFull) {
            const auto it = std::lower_bound(low_.begin(), low_.end(), std::uint32_t(from));
            if (it != low_.end())
                return *it;
        }
        const auto it = std::lower_bound(high_.begin(), high_.end(), from);
        return it == high_.end() ? npos : *it;
    }

private:
    // Positions below 4 GiB take half the room: a file packed with
    // signatures must not need twice its size for them.
    std::vector<std::uint32_t> low_;
    std::vector<std::uint64_t> high_;
};

// What a streamed member's data descriptor or its deflate stream says.
struct StreamedValues {
    bool found = false;
    std::uint64_t dataEnd = 0;
    std::uint32_t crc = 0;
    std::uint64_t uncompressedSize = 0;
};

// A signed descriptor at the boundary, or an unsigned one ending there. A
// signed one holds 32-bit sizes, or 64-bit ones after a ZIP64 local header;
// when both readings fit, the one a record or the end of the file follows
// decides.
StreamedValues ReadDescriptor(ByteView bytes, std::uint64_t dataStart, std::uint64_t boundary, bool zip64)
{
    StreamedValues values;
    if (boundary == npos)
        return values;
    if (SignatureAt(bytes, boundary, kDataDescriptor) && binary::Fits(bytes, boundary, 16)) {
        const std::uint64_t length = boundary - dataStart;
        auto followedAt = [&](std::uint64_t at) { return at == bytes.size() || IsZipSignatureAt(bytes, at); };
        const bool narrow = binary::ReadLe32(bytes, boundary + 8) == length;
        const bool wide = binary::Fits(bytes, boundary, 24) && binary::ReadLe64(bytes, boundary + 8) == length;
        const bool useWide = wide && (!narrow || zip64 || (followedAt(boundary + 24) && !followedAt(boundary + 16)));
        if (useWide)
            return {true, boundary, binary::ReadLe32(bytes, boundary + 4), binary::ReadLe64(bytes, boundary + 16)};
        if (narrow)
            return {true, boundary, binary::ReadLe32(bytes, boundary + 4), binary::ReadLe32(bytes, boundary + 12)};
    }
    if (boundary - dataStart >= 12 && binary::ReadLe32(bytes, boundary - 8) == boundary - 12 - dataStart)
        values = {true, boundary - 12, binary::ReadLe32(bytes, boundary - 12), binary::ReadLe32(bytes, boundary - 4)};
    return values;
}

// The ZIP64 extra field's 64-bit values, in the order the format lists them,
// for those of the given 32-bit fields that hold all ones; false when one is
// needed and the field is absent or too short.
bool ReadZip64Values(ByteView bytes, std::uint64_t extra, std::uint64_t extraLength,
                     std::initializer_list<std::uint64_t*> values)
{
    std::uint64_t wanted = 0;
    for (const std::uint64_t* value : values)
        wanted += *value == 0xFFFFFFFFull ? 8 : 0;
    if (wanted == 0)
        return true;
    for (std::uint64_t at = extra; at + 4 <= extra + extraLength;) {
        const std::uint16_t id = binary::ReadLe16(bytes, at);
        const std::uint64_t length = binary::ReadLe16(bytes, at + 2);
        if (at + 4 + length > extra + extraLength)
            return false;
        if (id == 0x0001) {
            if (length < wanted)
                return false;
            std::uint64_t field = at + 4;
            for (std::uint64_t* value : values)
                if (*value == 0xFFFFFFFFull)
                    *value = binary::ReadLe64(bytes, field), field += 8;
            return true;
        }
        at += 4 + length;
    }
    return false;
}

// Whether an extra field's blocks (a 16-bit id, a 16-bit length and that
// many bytes) fill its length exactly. A block that runs past the end, or
// bytes left over that are not the few zero bytes aligners pad with, is
// damage: readers stop at it. kept gets the blocks that hold, up to the
// first that does not, without a ZIP64 block and without blocks of id 0
// (zero padding, or zeroed bytes, which carry nothing).
bool ExtraFieldHolds(ByteView bytes, std::uint64_t at, std::uint64_t length, ByteBuffer* kept)
{
    const std::uint64_t end = at + length;
    std::uint64_t pos = at;
    while (end - pos >= 4) {
        const std::uint16_t id = binary::ReadLe16(bytes, pos);
        const std::uint64_t blockLength = binary::ReadLe16(bytes, pos + 2);
        if (blockLength > end - pos - 4)
            break;
        if (id != 0x0000 && id != 0x0001)
            kept->insert(kept->end(), bytes.begin() + std::ptrdiff_t(pos), bytes.begin() + std::ptrdiff_t(pos + 4 + blockLength));
        pos += 4 + blockLength;
    }
    return end - pos < 4 && std::all_of(bytes.begin() + std::ptrdiff_t(pos), bytes.begin() + std::ptrdiff_t(end),
                                        [](std::uint8_t byte) { return byte == 0; });
}

bool HasControlBytes(const std::string& name)
{
    return std::any_of(name.begin(), name.end(), [](char c) { return std::uint8_t(c) < 0x20 || c == 0x7F; });
}

// What one central directory header says of the member whose local header
// it points at: a second witness of the member's name, sizes and CRC-32.
struct DirectoryRecord {
    std::string name;
    std::uint16_t madeBy = 0; // host system and version of the writer
    std::uint16_t flags = 0;
    std::uint16_t textFlag = 0;   // internal attributes: bit 0 marks text
    std::uint32_t attributes = 0; // external file attributes, as the host writes them
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    ByteBuffer extra; // the blocks that hold (ExtraFieldHolds)
    bool extraHolds = true;
    std::uint64_t extraAt = 0;
    std::uint64_t extraLength = 0;
};

// Records by the file position of the local header they point at, in that
// order (a directory lists its members in file order as a rule).
class ZipDirectory {
public:
    void Add(std::uint64_t local, DirectoryRecord record)
    {
        sorted_ = sorted_ && (records_.empty() || records_.back().first < local);
        records_.emplace_back(local, std::move(record));
    }
    void Sort()
    {
        if (!sorted_)
            std::stable_sort(records_.begin(), records_.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
        sorted_ = true;
    }
    // A record that points at no local header: only its name is known.
    void AddUnanchored(std::string name) { unanchored_.push_back(std::move(name)); }
    const std::vector<std::pair<std::uint64_t, DirectoryRecord>>& Records() const { return records_; }
    const std::vector<std::string>& Unanchored() const { return unanchored_; }
    std::size_t Size() const { return records_.size(); }
    const DirectoryRecord* At(std::uint64_t local) const
    {
        const auto it = std::lower_bound(records_.begin(), records_.end(), local,
                                         [](const auto& entry, std::uint64_t at) { return entry.first < at; });
        return it != records_.end() && it->first == local ? &it->second : nullptr;
    }

private:
    std::vector<std::pair<std::uint64_t, DirectoryRecord>> records_;
    std::vector<std::string> unanchored_;
    bool sorted_ = true;
};

// Reads the central directory the end record describes into directory and
// says why it does not hold, or gives an empty text: it must lie where the
// record says (bytes in front of the archive shift it, which readers only
// warn about, and its records are then read shifted alike), hold as many
// headers as the record counts, and every header must point at a local
// header.
std::string ReadCentralDirectory(ByteView bytes, std::uint64_t endRecord, ZipDirectory* directory)
{
    if (!binary::Fits(bytes, endRecord, 22))
        return "ZIP EOCD record is truncated";
    std::uint64_t entries = binary::ReadLe16(bytes, endRecord + 10);
    std::uint64_t size = binary::ReadLe32(bytes, endRecord + 12);
    std::uint64_t offset = binary::ReadLe32(bytes, endRecord + 16);
    std::uint64_t directoryEnd = endRecord;
    static const ByteBuffer kLocator = {0x50, 0x4B, 0x06, 0x07};
    static const ByteBuffer kRecord64 = {0x50, 0x4B, 0x06, 0x06};
    if (endRecord >= 20 && binary::FindBytes(bytes, kLocator, endRecord - 20) == endRecord - 20) {
        const std::uint64_t found = binary::FindLastBytes(ByteView(bytes).first(endRecord - 20), kRecord64);
        if (found == npos || !binary::Fits(bytes, found, 56))
            return "ZIP64 end of central directory record is missing";
        entries = binary::ReadLe64(bytes, found + 32);
        size = binary::ReadLe64(bytes, found + 40);
        offset = binary::ReadLe64(bytes, found + 48);
        directoryEnd = found;
    }
    if (size > directoryEnd)
        return "ZIP central directory does not match its end record";
    const std::uint64_t start = directoryEnd - size;
    std::string problem;
    if (start != offset)
        problem = "ZIP central directory offsets do not count the bytes before the archive";
    const std::uint64_t shift = start > offset ? start - offset : 0;
    std::uint64_t count = 0;
    bool unanchored = false;
    for (std::uint64_t at = start; at < directoryEnd; ++count) {
        if (!SignatureAt(bytes, at, kCentralHeader) || !binary::Fits(bytes, at, 46))
            return "ZIP central directory is damaged";
        const std::uint64_t nameLength = binary::ReadLe16(bytes, at + 28);
        const std::uint64_t extraLength = binary::ReadLe16(bytes, at + 30);
        const std::uint64_t next = at + 46 + nameLength + extraLength + binary::ReadLe16(bytes, at + 32);
        if (next > directoryEnd)
            return "ZIP central directory is damaged";
        DirectoryRecord record;
        record.name = binary::ReadAscii(bytes, at + 46, nameLength);
        record.madeBy = binary::ReadLe16(bytes, at + 4);
        record.flags = binary::ReadLe16(bytes, at + 8);
        record.textFlag = binary::ReadLe16(bytes, at + 36);
        record.attributes = binary::ReadLe32(bytes, at + 38);
        record.method = binary::ReadLe16(bytes, at + 10);
        record.crc = binary::ReadLe32(bytes, at + 16);
        record.compressedSize = binary::ReadLe32(bytes, at + 20);
        record.uncompressedSize = binary::ReadLe32(bytes, at + 24);
        record.extraAt = at + 46 + nameLength;
        record.extraLength = extraLength;
        record.extraHolds = ExtraFieldHolds(bytes, record.extraAt, extraLength, &record.extra);
        std::uint64_t local = binary::ReadLe32(bytes, at + 42);
        // A record whose local header is gone still names a member the
        // archive held; the records after it are read on.
        if (!ReadZip64Values(bytes, at + 46 + nameLength, extraLength,
                             {&record.uncompressedSize, &record.compressedSize, &local}) ||
            local > ~std::uint64_t(0) - shift || !SignatureAt(bytes, local + shift, kLocalHeader)) {
            unanchored = true;
            directory->AddUnanchored(std::move(record.name));
        } else {
            directory->Add(local + shift, std::move(record));
        }
        at = next;
    }
    if (unanchored)
        return "ZIP central directory points at no local header";
    if (count != entries)
        return "ZIP central directory does not hold the entries its end record counts";
    return problem;
}

// The archive's own central directory, read as far as it holds.
ZipDirectory CentralDirectoryOf(ByteView bytes, std::string* problem)
{
    ZipDirectory directory;
    const std::uint64_t endRecord = binary::FindLastBytes(bytes, ByteBuffer(kEndRecord.begin(), kEndRecord.end()));
    if (endRecord != npos)
        *problem = ReadCentralDirectory(bytes, endRecord, &directory);
    directory.Sort();
    return directory;
}

// Checking deflated members inflates them; a bomb (a few bytes standing for
// gigabytes) must not make that unbounded. All checks of one archive share
// this many inflated bytes, beyond which members are left unchecked.
std::uint64_t InflateBudgetFor(std::uint64_t archiveSize)
{
    constexpr std::uint64_t kFixed = 2ull << 30;
    constexpr std::uint64_t kPerInputByte = 256;
    return kFixed + std::min<std::uint64_t>(archiveSize, (~std::uint64_t(0) - kFixed) / kPerInputByte) * kPerInputByte;
}

// What inflating a raw deflate stream found: where the stream ended, the
// CRC-32 and size of what it held, or why it did not end.
struct InflateOutcome {
    bool ended = false;      // the stream's last block was reached
    bool overran = false;    // it held more than the limit allowed
    bool exhausted = false;  // the budget ran out first
    std::uint64_t dataEnd = 0;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
};

// Runs a decoder that hands what comes out to a sink (run(input, sink)) from
// start up to limit, only counting and checksumming it; the budget bounds
// what all checks of one archive decode.
template <typename Run>
InflateOutcome DecodeCounting(ByteView bytes, std::uint64_t start, std::uint64_t limit, std::uint64_t* budget,
                              const Run& run)
{
    InflateOutcome outcome;
    if (start >= limit)
        return outcome;
    if (*budget < BoundedInflate::kWindow) {
        outcome.exhausted = true;
        return outcome;
    }
    uLong crc = ::crc32(0L, Z_NULL, 0);
    const BoundedInflate::Outcome result =
        run(bytes.subspan(start, limit - start), [&](const std::uint8_t* data, std::size_t size) {
            crc = ::crc32(crc, data, uInt(size));
            *budget -= std::min<std::uint64_t>(size, *budget);
            return *budget >= BoundedInflate::kWindow;
        });
    outcome.size = result.produced;
    outcome.overran = result.overran;
    outcome.exhausted = result.stopped;
    if (result.ended) {
        outcome.ended = true;
        outcome.dataEnd = start + result.consumed;
        outcome.crc = std::uint32_t(crc);
    }
    return outcome;
}

// Inflates a raw deflate stream; stops once more than maxOutput bytes came
// out or the budget is spent.
InflateOutcome InflateRaw(ByteView bytes, std::uint64_t start, std::uint64_t limit, std::uint64_t maxOutput,
                          std::uint64_t* budget)
{
    return DecodeCounting(bytes, start, limit, budget, [&](ByteView input, const BoundedInflate::Sink& sink) {
        return BoundedInflate::ToSink(input, BoundedInflate::Wrapping::Raw, maxOutput, sink);
    });
}

// As InflateRaw, for a Deflate64 stream (a member of method 9).
InflateOutcome Inflate64Raw(ByteView bytes, std::uint64_t start, std::uint64_t limit, std::uint64_t maxOutput,
                            std::uint64_t* budget)
{
    return DecodeCounting(bytes, start, limit, budget, [&](ByteView input, const BoundedInflate::Sink& sink) {
        return Deflate64Inflate::ToSink(input, maxOutput, sink);
    });
}

// Counts and checksums one window of a decoder's output; false when the
// decoder must stop: more came out than allowed, or the budget is spent
// while the stream goes on.
bool TakeWindow(InflateOutcome& outcome, uLong& crc, const void* data, std::size_t out, std::uint64_t maxOutput,
                std::uint64_t* budget, bool goesOn)
{
    outcome.size += out;
    if (outcome.size > maxOutput) {
        outcome.overran = true;
        return false;
    }
    crc = ::crc32(crc, static_cast<const Bytef*>(data), uInt(out));
    *budget -= std::min<std::uint64_t>(out, *budget);
    if (goesOn && *budget < BoundedInflate::kWindow) {
        outcome.exhausted = true;
        return false;
    }
    return true;
}

// As InflateRaw, for a bzip2 stream (a member of method 12).
InflateOutcome BunzipRaw(ByteView bytes, std::uint64_t start, std::uint64_t limit, std::uint64_t maxOutput,
                         std::uint64_t* budget)
{
    InflateOutcome outcome;
    if (start >= limit)
        return outcome;
    bz_stream stream{};
    if (*budget < BoundedInflate::kWindow || BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) {
        outcome.exhausted = true;
        return outcome;
    }
    std::vector<char> window(BoundedInflate::kWindow);
    uLong crc = ::crc32(0L, Z_NULL, 0);
    std::uint64_t next = start;
    int status = BZ_OK;
    while (status == BZ_OK) {
        if (stream.avail_in == 0 && next < limit) {
            const std::uint64_t slice = std::min<std::uint64_t>(limit - next, 1u << 30);
            stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(bytes.data() + next));
            stream.avail_in = unsigned(slice);
            next += slice;
        }
        stream.next_out = window.data();
        stream.avail_out = unsigned(window.size());
        status = BZ2_bzDecompress(&stream);
        const std::size_t out = window.size() - stream.avail_out;
        if (!TakeWindow(outcome, crc, window.data(), out, maxOutput, budget, status == BZ_OK))
            break;
        // Input used up without an end: the data is cut short.
        if (status == BZ_OK && out == 0 && stream.avail_in == 0 && next >= limit)
            break;
    }
    if (status == BZ_STREAM_END && !outcome.overran) {
        outcome.ended = true;
        outcome.dataEnd = next - stream.avail_in;
        outcome.crc = std::uint32_t(crc);
    }
    BZ2_bzDecompressEnd(&stream);
    return outcome;
}

// A member of method 14: a small header (the writer's version, the length of
// the properties, the properties) before a raw LZMA stream, which ends with
// an end marker where bit 1 of the member's flags says so and otherwise
// after exactly its declared size (maxOutput).
InflateOutcome UnlzmaRaw(ByteView bytes, std::uint64_t start, std::uint64_t limit, std::uint64_t maxOutput,
                         std::uint64_t* budget, bool endMarker)
{
    InflateOutcome outcome;
    constexpr std::uint64_t kHeader = 4 + 5;
    if (start >= limit || limit - start < kHeader || binary::ReadLe16(bytes, start + 2) != 5)
        return outcome;
    if (*budget < BoundedInflate::kWindow) {
        outcome.exhausted = true;
        return outcome;
    }
    lzma_options_lzma options{};
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    {
        lzma_filter probe{LZMA_FILTER_LZMA1, nullptr};
        if (lzma_properties_decode(&probe, nullptr, bytes.data() + start + 4, 5) != LZMA_OK)
            return outcome;
        options = *static_cast<lzma_options_lzma*>(probe.options);
        std::free(probe.options);
    }
    // The dictionary never needs to hold more than all of the output, and is
    // allocated whole at the start: a hostile one of 4 GiB in front of a few
    // bytes is held to the output, and a member that would still need more
    // than any archiver's presets use is left unchecked.
    constexpr std::uint64_t kMaxDictionary = 256u << 20;
    options.dict_size = std::uint32_t(std::clamp<std::uint64_t>(maxOutput, LZMA_DICT_SIZE_MIN, options.dict_size));
    if (options.dict_size > kMaxDictionary) {
        outcome.exhausted = true;
        return outcome;
    }
    options.ext_flags = endMarker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
    const std::uint64_t size = endMarker ? LZMA_VLI_UNKNOWN : maxOutput;
    options.ext_size_low = std::uint32_t(size);
    options.ext_size_high = std::uint32_t(size >> 32);
    filters[0].options = &options;
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&stream, filters) != LZMA_OK) {
        outcome.exhausted = true;
        return outcome;
    }
    std::vector<std::uint8_t> window(BoundedInflate::kWindow);
    uLong crc = ::crc32(0L, Z_NULL, 0);
    stream.next_in = bytes.data() + start + kHeader;
    stream.avail_in = std::size_t(limit - start - kHeader);
    lzma_ret status = LZMA_OK;
    while (status == LZMA_OK) {
        stream.next_out = window.data();
        stream.avail_out = window.size();
        status = lzma_code(&stream, LZMA_FINISH);
        const std::size_t out = window.size() - stream.avail_out;
        if (!TakeWindow(outcome, crc, window.data(), out, maxOutput, budget, status == LZMA_OK))
            break;
    }
    if (status == LZMA_STREAM_END && !outcome.overran) {
        outcome.ended = true;
        outcome.dataEnd = limit - stream.avail_in;
        outcome.crc = std::uint32_t(crc);
    }
    lzma_end(&stream);
    return outcome;
}

InflateOutcome UnlzmaToEndMarker(ByteView bytes, std::uint64_t start, std::uint64_t limit, std::uint64_t maxOutput,
                                 std::uint64_t* budget)
{
    return UnlzmaRaw(bytes, start, limit, maxOutput, budget, true);
}

InflateOutcome UnlzmaToDeclaredSize(ByteView bytes, std::uint64_t start, std::uint64_t limit,
                                    std::uint64_t maxOutput, std::uint64_t* budget)
{
    return UnlzmaRaw(bytes, start, limit, maxOutput, budget, false);
}

// The decoders of the compression methods whose data is checked here.
using Decoder = InflateOutcome (*)(ByteView bytes, std::uint64_t start, std::uint64_t limit, std::uint64_t maxOutput,
                                   std::uint64_t* budget);

enum class MemberCheck { Intact, Damaged, Unchecked };

// Whether a deflated, Deflate64, bzip2 or LZMA member's data decompresses to exactly its
// declared size and CRC-32, its stream ending at end itself when exactEnd (a
// declared compressed size). Nothing beyond the declared size is decompressed.
MemberCheck CheckCompressed(Decoder decode, ByteView bytes, std::uint64_t start, std::uint64_t end,
                          std::uint64_t declaredSize, std::uint32_t declaredCrc, bool exactEnd, std::uint64_t* budget)
{
    if (declaredSize > *budget)
        return MemberCheck::Unchecked;
    const InflateOutcome outcome = decode(bytes, start, end, declaredSize, budget);
    if (outcome.exhausted)
        return MemberCheck::Unchecked;
    return outcome.ended && outcome.size == declaredSize && outcome.crc == declaredCrc &&
                   (!exactEnd || outcome.dataEnd == end)
               ? MemberCheck::Intact
               : MemberCheck::Damaged;
}

bool OneOfCrcs(std::uint32_t crc, std::initializer_list<std::optional<std::uint32_t>> declared)
{
    return std::any_of(declared.begin(), declared.end(), [&](const auto& value) { return value == crc; });
}

// A compressed member that does not decompress to what its local header
// says may only have wrong size or CRC fields: its stream ends by itself
// before the next record (limit), and what it holds is proven when its
// CRC-32 is one that a header declares.
std::optional<InflateOutcome> ByOwnStreamEnd(Decoder decode, ByteView bytes, std::uint64_t start, std::uint64_t limit,
                                             std::initializer_list<std::optional<std::uint32_t>> crcs,
                                             std::uint64_t* budget)
{
    const InflateOutcome outcome = decode(bytes, start, limit, 0xFFFFFFFEull, budget);
    if (outcome.ended && OneOfCrcs(outcome.crc, crcs))
        return outcome;
    return std::nullopt;
}

// A stored member whose bytes match no declared CRC-32 may only have a wrong
// size: the length another size field gives (in the local header or the
// directory) is taken when its bytes match a declared CRC-32. All such
// checks of one archive read at most budget bytes.
std::uint64_t StoredLengthByCrc(ByteView bytes, std::uint64_t start, std::uint64_t checked,
                                std::initializer_list<std::uint64_t> lengths,
                                std::initializer_list<std::optional<std::uint32_t>> crcs, std::uint64_t* budget)
{
    for (auto length = lengths.begin(); length != lengths.end(); ++length) {
        if (*length == 0 || *length == checked || std::find(lengths.begin(), length, *length) != length ||
            !binary::Fits(bytes, start, *length) || *length > *budget)
            continue;
        *budget -= *length;
        if (OneOfCrcs(Crc32(bytes.data() + start, *length), crcs))
            return *length;
    }
    return npos;
}

constexpr std::uint16_t kEncryptionFlags = 0x0001 | 0x0008 | 0x0040;
// Names (and comments) in UTF-8 rather than the old DOS code page.
constexpr std::uint16_t kUtf8Names = 0x0800;
constexpr std::uint16_t kUnixHost = 3 << 8;
constexpr std::uint16_t kBzip2 = 12;
constexpr std::uint16_t kLzma = 14;
constexpr std::uint16_t kDeflate64 = 9;
// How a member of some methods was compressed (LZMA's end marker).
constexpr std::uint16_t kMethodOptionFlags = 0x0006;

// One local header's fields as they stand.
struct LocalHeader {
    std::uint64_t at = 0; // the signature
    std::uint16_t versionNeeded = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t time = 0;
    std::uint32_t date = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;   // c
    std::uint64_t uncompressed = 0; // u
    std::uint64_t dataStart = 0;    // h
    std::uint64_t declaredEnd = npos; // h + c; npos: past the end
    std::string name;
    bool zip64 = false;
    std::uint64_t extraAt = 0;
    std::uint64_t extraLength = 0;
    ByteBuffer extra; // the blocks that hold (ExtraFieldHolds)
    bool extraHolds = true;
    bool encrypted() const { return (flags & 0x0001) != 0; }
    bool streamed() const { return (flags & 0x0008) != 0; }
    bool deflated() const { return method == 8 && !encrypted(); }
};

// The decoder a compressed member's method needs, none for a method whose
// data is not checked here; an LZMA stream ends at its end marker where flag
// bit 1 says it has one.
Decoder DecoderOf(const LocalHeader& header)
{
    switch (header.method) {
    case 8: return InflateRaw;
    case kBzip2: return BunzipRaw;
    case kDeflate64: return Inflate64Raw;
    case kLzma: return (header.flags & 0x0002) != 0 ? UnlzmaToEndMarker : UnlzmaToDeclaredSize;
    default: return nullptr;
    }
}

// Where a member's data was found to end, and what a streamed member's
// descriptor or deflate stream said of it.
struct MemberExtent {
    std::uint64_t end = 0;          // e
    std::uint64_t length = 0;       // d
    std::uint64_t uncompressed = 0; // U
    std::uint64_t next = npos;      // where the member's records end, descriptor included
    StreamedValues streamed;
    // A streamed member whose deflate stream was inflated to its end to
    // find it needs no further check; its CRC and size are what came out.
    bool inflatedWhole = false;
    bool inflateUnchecked = false;
    bool truncated = false; // the file ends before the member's data does
    // The CRC-32 of a signed descriptor at the next record whose sizes do
    // not fit the data before it: it still names what was stored.
    std::optional<std::uint32_t> descriptorCrc;
};

// The walk over an archive's local headers, one member at a time, with the
// budgets all of its members' checks share.
constexpr const char* kCutInHeader = "the ZIP archive ends inside a member's local header; that member is lost";

class LocalEntryScan {
public:
    LocalEntryScan(ByteView bytes, RepairItemReport& report, const InflatedZipMembers* inflated)
        : bytes_(bytes)
        , report_(report)
        , inflated_(inflated)
        , boundaries_(bytes)
        , size_(bytes.size())
        , nestedCheckBudget_(size_)
        , sizeCheckBudget_(3 * size_)
        , inflateBudget_(InflateBudgetFor(size_))
        , directory_(CentralDirectoryOf(bytes, &directoryProblem_))
    {
    }

    std::vector<ZipEntry> Run()
    {
        const ByteBuffer localHeader(kLocalHeader.begin(), kLocalHeader.end());
        std::vector<ZipEntry> entries;
        std::uint64_t t = binary::FindBytes(bytes_, localHeader, 0);
        while (t != npos && binary::Fits(bytes_, t, 30)) {
            LocalHeader header;
            if (!ReadHeader(t, &header)) {
                if (!binary::Fits(bytes_, t + 30, binary::ReadLe16(bytes_, t + 26) + binary::ReadLe16(bytes_, t + 28)))
                    lost_.push_back(kCutInHeader);
                t = binary::FindBytes(bytes_, localHeader, t + 1);
                continue;
            }
            MemberExtent extent = FindExtent(header);
            entries.push_back(Member(header, extent));
            const std::uint64_t e = extent.end;
            const std::uint64_t resume = std::max(t + 1, extent.next != npos ? std::max(extent.next, e) : e);
            t = binary::FindBytes(bytes_, localHeader, resume);
        }
        if (t != npos)
            lost_.push_back(kCutInHeader);
        // A directory that names a local header twice, or one inside another
        // member's data, lists members that overlap.
        if (listedFound_ < directory_.Size())
            AddFinding(report_, Kind::BadContainerIndex, Severity::Warning,
                       "ZIP central directory lists members that overlap or that no local header starts", 0, 0, true,
                       0.9);
        FindLostMembers(entries);
        return entries;
    }

    // What the archive lost, each said as a limitation: members the
    // directory lists that no entry recovered, neither from the local header
    // it points at nor under its name elsewhere, and a member whose local
    // header the end of the file cut.
    std::vector<std::string> Lost() const { return lost_; }

private:
    void FindLostMembers(const std::vector<ZipEntry>& entries)
    {
        std::set<std::string> names;
        for (const ZipEntry& entry : entries)
            names.insert(entry.name);
        std::sort(recoveredAt_.begin(), recoveredAt_.end());
        auto lost = [&](const std::string& name) {
            if (names.count(name))
                return;
            lost_.push_back("ZIP member listed in the central directory is lost: " + name);
            AddFinding(report_, Kind::TruncatedData, Severity::Warning,
                       "ZIP member listed in the central directory is lost: " + name, 0, 0, false, 0.9);
        };
        for (const auto& [at, record] : directory_.Records())
            if (!std::binary_search(recoveredAt_.begin(), recoveredAt_.end(), at))
                lost(record.name);
        for (const std::string& name : directory_.Unanchored())
            lost(name);
    }


    // False, with a finding, when the name or extra field runs past the end.
    bool ReadHeader(std::uint64_t t, LocalHeader* header)
    {
        header->at = t;
        header->versionNeeded = binary::ReadLe16(bytes_, t + 4);
        header->flags = binary::ReadLe16(bytes_, t + 6);
        header->method = binary::ReadLe16(bytes_, t + 8);
        header->time = binary::ReadLe16(bytes_, t + 10);
        header->date = binary::ReadLe16(bytes_, t + 12);
        header->crc = binary::ReadLe32(bytes_, t + 14);
        header->compressed = binary::ReadLe32(bytes_, t + 18);
        header->uncompressed = binary::ReadLe32(bytes_, t + 22);
        const std::uint64_t k = binary::ReadLe16(bytes_, t + 26);
        const std::uint64_t x = binary::ReadLe16(bytes_, t + 28);
        if (k == 0 || !binary::Fits(bytes_, t + 30, k + x)) {
            AddFinding(report_, Kind::TruncatedData, Severity::Warning, "ZIP local file header is truncated", t, 30,
                       true, 0.8);
            return false;
        }
        const std::uint64_t h = t + 30 + k + x;
        header->dataStart = h;
        header->name = binary::ReadAscii(bytes_, t + 30, k);
        header->extraAt = t + 30 + k;
        header->extraLength = x;
        header->extraHolds = ExtraFieldHolds(bytes_, header->extraAt, x, &header->extra);
        header->zip64 = (header->compressed == 0xFFFFFFFFull || header->uncompressed == 0xFFFFFFFFull) &&
                        ReadZip64Values(bytes_, t + 30 + k, x, {&header->uncompressed, &header->compressed});
        header->declaredEnd = header->compressed <= size_ - h ? h + header->compressed : npos;
        return true;
    }

    // The member's data ends where its sizes say, unless it is streamed,
    // its size is zero or runs past the end (then the next record or its
    // descriptor decides), or it is stored and its size crosses into the
    // next record without its CRC vouching for it.
    MemberExtent FindExtent(const LocalHeader& header)
    {
        const std::uint64_t h = header.dataStart, c = header.compressed, H = header.declaredEnd;
        MemberExtent extent;
        extent.end = H;
        extent.length = c;
        extent.uncompressed = header.uncompressed;
        if (header.streamed() || c == 0 || H > size_) {
            const std::uint64_t b = boundaries_.NextFrom(h);
            if (header.streamed())
                ReadStreamedEnd(header, b, &extent);
            if (!extent.streamed.found && b != npos) {
                extent.end = b;
                extent.length = b - h;
                extent.uncompressed = header.method == 0 ? extent.length : header.uncompressed;
                if (c != extent.length)
                    AddFinding(report_, Kind::BadContainerIndex, Severity::Warning,
                               "ZIP entry size was repaired from package boundary: " + header.name, header.at + 18, 4,
                               true, 0.86);
            }
        } else if (header.method == 0) {
            const std::uint64_t b = boundaries_.NextFrom(h);
            if (h < b && b < H && !StoredSizeHolds(header)) {
                AddFinding(report_, Kind::BadContainerIndex, Severity::Warning,
                           "ZIP entry declared size crossed into the next package record: " + header.name,
                           header.at + 18, 4, true, 0.88);
                extent.end = b;
                extent.length = b - h;
                extent.uncompressed = extent.length;
            }
        }
        if (extent.end > size_) {
            AddFinding(report_, Kind::TruncatedData, Severity::Warning, "ZIP entry payload is truncated: " + header.name,
                       h, extent.length, true, 0.82);
            extent.end = size_;
            extent.truncated = true;
        }
        return extent;
    }

    // A streamed member ends at its descriptor, or, deflated, where its
    // deflate stream ends by itself before the next record b.
    void ReadStreamedEnd(const LocalHeader& header, std::uint64_t b, MemberExtent* extent)
    {
        const std::uint64_t h = header.dataStart;
        extent->streamed = ReadDescriptor(bytes_, h, b, header.zip64);
        if (!extent->streamed.found && b != npos && SignatureAt(bytes_, b, kDataDescriptor) &&
            binary::Fits(bytes_, b, 16))
            extent->descriptorCrc = binary::ReadLe32(bytes_, b + 4);
        if (!extent->streamed.found && header.deflated()) {
            const InflateOutcome outcome = InflateRaw(bytes_, h, b == npos ? size_ : b, 0xFFFFFFFFull, &inflateBudget_);
            extent->inflateUnchecked = outcome.exhausted;
            if (outcome.ended) {
                extent->streamed = {true, outcome.dataEnd, outcome.crc, outcome.size};
                extent->inflatedWhole = true;
            }
        }
        if (extent->streamed.found) {
            extent->next = b == npos ? extent->streamed.dataEnd : b;
            extent->end = extent->streamed.dataEnd;
            extent->length = extent->end - h;
        }
    }

    // Whether a stored member's declared size holds although it crosses a
    // record (a nested archive): its CRC says so. All such checks together
    // read the file once.
    bool StoredSizeHolds(const LocalHeader& header)
    {
        if (header.crc == 0 || nestedCheckBudget_ < header.compressed)
            return false;
        nestedCheckBudget_ -= header.compressed;
        return Crc32(bytes_.data() + header.dataStart, header.compressed) == header.crc;
    }

    ZipEntry Member(const LocalHeader& header, MemberExtent& extent)
    {
        const std::uint64_t h = header.dataStart;
        const bool encrypted = header.encrypted();
        ZipEntry entry;
        entry.name = header.name;
        entry.method = header.method;
        entry.encrypted = encrypted;
        entry.keptFlags = std::uint16_t(header.flags & (kMethodOptionFlags | (encrypted ? kEncryptionFlags : 0)));
        entry.dosTime = header.date * 65536u + header.time;
        // Versions run from 1.0 to 6.3; anything else is damage.
        if (header.versionNeeded > entry.versionNeeded && header.versionNeeded <= 63)
            entry.versionNeeded = header.versionNeeded;
        entry.crc32 = extent.streamed.found ? extent.streamed.crc : header.crc;
        const std::uint64_t declaredUncompressed =
            extent.streamed.found ? extent.streamed.uncompressedSize
                                  : (header.method == 0 && !encrypted ? extent.end - h : extent.uncompressed);
        SetExtent(entry, h, extent.end);
        entry.cut = extent.truncated;
        // All ones stands for "too large for this field": such a member
        // cannot go into the rebuilt archive, which has no ZIP64 records.
        entry.uncompressedSize = std::uint32_t(std::min<std::uint64_t>(declaredUncompressed, 0xFFFFFFFFull));
        const DirectoryRecord* record = directory_.At(header.at);
        // Either header's word that the name is UTF-8 keeps it readable.
        entry.keptFlags |= (header.flags | (record ? record->flags : 0)) & kUtf8Names;
        KeepHostFields(record, entry);
        listedFound_ += record != nullptr;
        if (record) {
            recoveredAt_.push_back(header.at);
            // Zeroed or garbled bytes in a name show as control characters:
            // the directory's own copy of the name is then the one to trust.
            if (HasControlBytes(header.name) && !HasControlBytes(record->name))
                entry.name = record->name;
        }
        KeepExtraFields(header, record, entry);
        std::uint64_t fullUncompressed = declaredUncompressed;
        if (header.method == 0 && !encrypted) {
            fullUncompressed = CheckStored(header, extent, record, entry);
        } else if (header.method != 0 && header.method != 8) {
            AddFinding(report_, Kind::UnsupportedFormat, Severity::Info,
                       "ZIP entry uses an uncommon compression method preserved as-is: " + header.name,
                       header.at + 8, 2, false, 0.7);
            entry.unchecked = DecoderOf(header) == nullptr;
        }
        // Without the password nothing vouches for an encrypted member's
        // bytes; one whose data does not end where its size says lost or
        // gained bytes.
        if (encrypted) {
            entry.unchecked = true;
            if (!EncryptedExtentHolds(header, extent)) {
                entry.listed = false;
                if (!extent.truncated)
                    AddFinding(report_, Kind::BadContainerIndex, Severity::Warning,
                               "ZIP encrypted entry does not end where the next record starts: " + header.name,
                               header.at + 18, 4, false, 0.85);
            }
        }
        if ((header.deflated() && !extent.inflatedWhole) ||
            (!encrypted && header.method != 8 && DecoderOf(header) != nullptr))
            CheckCompressedMember(header, extent, record, declaredUncompressed, entry, &fullUncompressed);
        entry.inflated = entry.inflated || extent.inflatedWhole;
        CompareWithDirectory(header, extent, record, fullUncompressed, entry);
        // An encrypted member is a property of the archive, not damage.
        if (encrypted)
            AddFinding(report_, Kind::EncryptedContainer, Severity::Info,
                       "ZIP entry is encrypted and cannot be content-repaired: " + header.name, header.at,
                       entry.compressedSize, false, 0.95);
        return entry;
    }

    // An encrypted member's data, which cannot be read, must at least fill
    // its declared size exactly: the file does not end inside it, and the
    // next record (or the end of the file) follows right after it. A
    // streamed member's descriptor was found where its data ends.
    bool EncryptedExtentHolds(const LocalHeader& header, const MemberExtent& extent) const
    {
        if (extent.truncated)
            return false;
        if (extent.streamed.found)
            return true;
        const std::uint64_t end = extent.end;
        return end == header.declaredEnd && (end == size_ || IsZipSignatureAt(bytes_, end));
    }

    // Readers read a member's name and attributes by the host that wrote it:
    // a DOS host's names in the old code page, a Unix host's mode (a link,
    // an executable) in the attributes' upper half. The directory record's
    // go over; without one, a UTF-8 name is written as from a Unix host, whose
    // names no reader converts, as a plain file or folder.
    static void KeepHostFields(const DirectoryRecord* record, ZipEntry& entry)
    {
        if (record) {
            entry.madeBy = record->madeBy;
            entry.textFlag = record->textFlag;
            entry.attributes = record->attributes;
        } else if (entry.keptFlags & kUtf8Names) {
            const bool folder = !entry.name.empty() && entry.name.back() == '/';
            entry.madeBy = kUnixHost | 45;
            entry.attributes = std::uint32_t(folder ? 040755 : 0100644) << 16 | (folder ? 0x10 : 0);
        }
    }

    // A member's extra fields go into the rebuilt archive as far as their
    // blocks hold; one that breaks off is damage in either header.
    void KeepExtraFields(const LocalHeader& header, const DirectoryRecord* record, ZipEntry& entry)
    {
        entry.localExtra = header.extra;
        if (!header.extraHolds)
            AddFinding(report_, Kind::InvalidStructure, Severity::Warning,
                       "ZIP local header extra field is damaged: " + header.name, header.extraAt, header.extraLength,
                       true, 0.88);
        if (!record)
            return;
        entry.directoryExtra = record->extra;
        if (!record->extraHolds)
            AddFinding(report_, Kind::InvalidStructure, Severity::Warning,
                       "ZIP central directory extra field is damaged: " + header.name, record->extraAt,
                       record->extraLength, true, 0.88);
    }

    void SetExtent(ZipEntry& entry, std::uint64_t h, std::uint64_t end)
    {
        entry.data = bytes_.subspan(h, end - h);
        entry.compressedSize = std::uint32_t(std::min<std::uint64_t>(end - h, 0xFFFFFFFFull));
    }

    static std::optional<std::uint32_t> ListedCrc(const DirectoryRecord* record)
    {
        return record ? std::optional<std::uint32_t>(record->crc) : std::nullopt;
    }

    // A stored member's bytes against the CRC-32s its headers declare; a
    // size another field gives is taken when its bytes match. Gives the
    // member's full uncompressed size. An encrypted member's bytes are not
    // its content: its declared CRC and size are kept (it never comes here).
    std::uint64_t CheckStored(const LocalHeader& header, MemberExtent& extent, const DirectoryRecord* record,
                              ZipEntry& entry)
    {
        const std::uint64_t h = header.dataStart;
        std::uint32_t computed = Crc32(entry.data);
        const std::uint64_t declaredSize =
            extent.streamed.found ? extent.streamed.uncompressedSize : header.compressed;
        const std::uint64_t declaredFull =
            extent.streamed.found ? extent.streamed.uncompressedSize : header.uncompressed;
        // A local CRC of 0 is a streamed member's unknown one: the
        // directory's is then the only witness.
        const std::optional<std::uint32_t> localCrc =
            entry.crc32 != 0 ? std::optional<std::uint32_t>(entry.crc32) : std::nullopt;
        const std::optional<std::uint32_t> listedCrc = ListedCrc(record);
        if ((localCrc || listedCrc) && !OneOfCrcs(computed, {localCrc, listedCrc})) {
            const std::uint64_t length = StoredLengthByCrc(
                bytes_, h, extent.end - h, {declaredSize, declaredFull, record ? record->compressedSize : 0},
                {localCrc, listedCrc}, &sizeCheckBudget_);
            if (length != npos) {
                extent.end = h + length;
                SetExtent(entry, h, extent.end);
                computed = Crc32(entry.data);
            } else {
                entry.contentDamaged = true;
            }
        }
        const std::uint64_t e = extent.end;
        // Only a streamed member may leave its CRC and size at 0 in the
        // local header; any other member's zeros are what readers check.
        const bool ownFields = !header.streamed();
        if ((entry.crc32 != 0 || ownFields) && entry.crc32 != computed)
            AddFinding(report_, Kind::InvalidChecksum, Severity::Warning, "ZIP stored entry CRC mismatch: " + header.name,
                       header.at + 14, 4, true, 0.92);
        if ((declaredSize != 0 && declaredSize != e - h) || ((declaredFull != 0 || ownFields) && declaredFull != e - h))
            AddFinding(report_, Kind::BadContainerIndex, Severity::Warning,
                       "ZIP stored entry size fields do not match recovered payload: " + header.name, header.at + 18, 8,
                       true, 0.9);
        // Bytes that match no CRC-32 keep the one declared for them, so that
        // every reader still sees the damage; a CRC-32 is only made for
        // bytes something vouches for.
        if (entry.contentDamaged)
            entry.crc32 = localCrc ? *localCrc : *listedCrc;
        else
            entry.crc32 = computed;
        entry.unchecked = entry.unchecked || (!localCrc && !listedCrc && !entry.data.empty());
        entry.uncompressedSize = entry.compressedSize;
        return e - h;
    }

    // A deflated, Deflate64, bzip2 or LZMA member must decompress to its declared size and
    // CRC-32; one that does not may only have wrong fields, which its own
    // stream then corrects. One that neither proves stays out of the
    // directory.
    void CheckCompressedMember(const LocalHeader& header, MemberExtent& extent, const DirectoryRecord* record,
                               std::uint64_t declaredUncompressed, ZipEntry& entry, std::uint64_t* fullUncompressed)
    {
        const Decoder decode = DecoderOf(header);
        const bool deflated = decode == InflateRaw;
        const std::string stream = deflated               ? "deflate"
                                   : decode == BunzipRaw    ? "bzip2"
                                   : decode == Inflate64Raw ? "Deflate64"
                                                            : "LZMA";
        const std::uint64_t h = header.dataStart;
        const bool declaredEnd = !header.streamed() && header.declaredEnd != npos && extent.end == header.declaredEnd;
        MemberCheck check = MemberCheck::Unchecked;
        if (deflated && declaredEnd && InflatedBefore(h, extent.end - h, entry.crc32, declaredUncompressed))
            check = MemberCheck::Intact;
        else if (!extent.inflateUnchecked)
            check = CheckCompressed(decode, bytes_, h, extent.end, declaredUncompressed, entry.crc32, declaredEnd,
                                    &inflateBudget_);
        if (check == MemberCheck::Damaged) {
            const std::uint64_t nextRecord = boundaries_.NextFrom(h);
            if (const auto whole = ByOwnStreamEnd(decode, bytes_, h, nextRecord == npos ? size_ : nextRecord,
                                                  {entry.crc32, ListedCrc(record)}, &inflateBudget_)) {
                AddFinding(report_, Kind::BadContainerIndex, Severity::Warning,
                           "ZIP entry sizes or CRC were taken from its own " + stream + " stream: " + header.name,
                           header.at + 14, 12, true, 0.9);
                extent.end = whole->dataEnd;
                SetExtent(entry, h, extent.end);
                entry.crc32 = whole->crc;
                *fullUncompressed = whole->size;
                entry.uncompressedSize = std::uint32_t(whole->size);
                check = MemberCheck::Intact;
            }
        }
        entry.inflated = deflated && check == MemberCheck::Intact;
        if (check == MemberCheck::Damaged) {
            AddFinding(report_, Kind::InvalidChecksum, Severity::Warning,
                       (deflated ? "ZIP deflated entry does not inflate to its declared size and CRC: "
                                 : "ZIP " + stream + " entry does not decompress to its declared size and CRC: ") +
                           header.name,
                       h, extent.end - h, false, 0.95);
            entry.listed = false;
        } else if (check == MemberCheck::Unchecked) {
            entry.unchecked = true;
            AddFinding(report_, Kind::Unknown, Severity::Info,
                       "ZIP entry was not checked, inflating it would pass the archive's limit: " + header.name, h,
                       extent.end - h, false, 0.5);
        }
    }

    // The directory is a second witness of every member: a reader may take
    // either, so the two must agree.
    void CompareWithDirectory(const LocalHeader& header, const MemberExtent& extent, const DirectoryRecord* record,
                              std::uint64_t fullUncompressed, ZipEntry& entry)
    {
        const std::uint64_t length = extent.end - header.dataStart;
        if (record && (record->name != header.name || record->method != header.method ||
                       record->crc != entry.crc32 || record->compressedSize != length ||
                       record->uncompressedSize != fullUncompressed))
            AddFinding(report_, Kind::BadContainerIndex, Severity::Warning,
                       "ZIP central directory entry does not match its member: " + header.name, header.at, 30, true,
                       0.9);
        // A streamed member found by inflating it to its end has no CRC of
        // its own to match: the directory's or its descriptor's, when it
        // differs, says its bytes are not what was stored.
        if (!extent.inflatedWhole)
            return;
        std::optional<std::uint32_t> declared;
        if (record && record->crc != entry.crc32)
            declared = record->crc;
        if (extent.descriptorCrc && *extent.descriptorCrc != entry.crc32) {
            declared = declared.value_or(*extent.descriptorCrc);
            AddFinding(report_, Kind::InvalidChecksum, Severity::Warning,
                       "ZIP streamed entry does not inflate to the CRC-32 its data descriptor gives: " + header.name,
                       header.dataStart, length, false, 0.9);
        }
        // What came out is written under the CRC-32 declared for what went
        // in, so that readers still see the damage; with no CRC-32 declared
        // at all nothing vouches for it.
        if (declared) {
            entry.contentDamaged = true;
            entry.inflated = false;
            entry.crc32 = *declared;
        } else if (!record && !extent.descriptorCrc) {
            entry.unchecked = true;
        }
    }

    // Whether the repair that wrote this archive inflated the member whole,
    // with the CRC-32 and size its header gives.
    bool InflatedBefore(std::uint64_t dataStart, std::uint64_t length, std::uint32_t crc, std::uint64_t size) const
    {
        if (!inflated_)
            return false;
        const auto it = std::lower_bound(inflated_->begin(), inflated_->end(), InflatedZipMember{dataStart});
        return it != inflated_->end() && it->dataStart == dataStart && it->length == length && it->crc32 == crc &&
               it->size == size;
    }

    ByteView bytes_;
    RepairItemReport& report_;
    const InflatedZipMembers* inflated_;
    const ZipBoundaries boundaries_;
    const std::uint64_t size_;
    // Checking whether a stored member's declared size holds (a nested
    // archive) reads its bytes; all such checks together read the file once.
    std::uint64_t nestedCheckBudget_;
    // A stored member's other declared sizes are tried against its CRC-32
    // (three at most); all such tries together read the file three times.
    std::uint64_t sizeCheckBudget_;
    std::uint64_t inflateBudget_;
    std::string directoryProblem_;
    const ZipDirectory directory_;
    std::size_t listedFound_ = 0;
    std::vector<std::uint64_t> recoveredAt_; // local headers of listed members that became entries
    std::vector<std::string> lost_;
};

// An archive of no members, as archivers write one: its end record alone,
// counting nothing. Its comment is not read, as in any archive: bytes after
// the record, or a comment shorter than its length says, are passed over.
bool IsEmptyArchive(ByteView bytes)
{
    if (!SignatureAt(bytes, 0, kEndRecord) || !binary::Fits(bytes, 0, 22))
        return false;
    for (std::uint64_t field = 4; field < 20; field += 2)
        if (binary::ReadLe16(bytes, field) != 0)
            return false;
    return true;
}

// Whether the entries fit an archive without ZIP64 records; counts the
// members the directory lists.
bool FitsPlainZip(const std::vector<ZipEntry>& entries, std::uint64_t* listed, std::string* error)
{
    if (entries.size() > 0xFFFF) {
        *error = "the rebuilt ZIP archive would hold more than 65,535 entries, which needs ZIP64 records";
        return false;
    }
    std::uint64_t total = 22;
    *listed = 0;
    for (const ZipEntry& entry : entries) {
        total += 30 + 46 + 2 * entry.name.size() + entry.localExtra.size() + entry.directoryExtra.size() +
                 entry.data.size() + ((entry.keptFlags & 0x0008) ? 16 : 0);
        if (entry.listed && (entry.compressedSize == 0xFFFFFFFFu || entry.uncompressedSize == 0xFFFFFFFFu)) {
            *error = "a ZIP entry of 4 GiB or more needs ZIP64 records: " + entry.name;
            return false;
        }
        *listed += entry.listed;
    }
    if (total > 0xFFFFFFFFull) {
        *error = "the rebuilt ZIP archive would pass 4 GiB, which needs ZIP64 records";
        return false;
    }
    return true;
}

// The fields a local header and a directory record share, from the
// method on.
void AppendMemberFields(ByteBuffer* archive, const ZipEntry& entry)
{
    binary::WriteLe16(archive, entry.method);
    binary::WriteLe16(archive, std::uint16_t(entry.dosTime & 0xFFFF));
    binary::WriteLe16(archive, std::uint16_t(entry.dosTime >> 16));
    binary::WriteLe32(archive, entry.crc32);
    binary::WriteLe32(archive, entry.compressedSize);
    binary::WriteLe32(archive, entry.uncompressedSize);
    binary::WriteLe16(archive, std::uint16_t(entry.name.size()));
}

void AppendLocalHeader(ByteBuffer* archive, const ZipEntry& entry)
{
    binary::AppendBytes(archive, ByteBuffer(kLocalHeader.begin(), kLocalHeader.end()));
    binary::WriteLe16(archive, entry.versionNeeded);
    binary::WriteLe16(archive, entry.keptFlags);
    AppendMemberFields(archive, entry);
    binary::WriteLe16(archive, std::uint16_t(entry.localExtra.size()));
    binary::AppendAscii(archive, entry.name);
    binary::AppendBytes(archive, entry.localExtra);
}

void AppendDataDescriptor(ByteBuffer* archive, const ZipEntry& entry)
{
    binary::AppendBytes(archive, ByteBuffer(kDataDescriptor.begin(), kDataDescriptor.end()));
    binary::WriteLe32(archive, entry.crc32);
    binary::WriteLe32(archive, entry.compressedSize);
    binary::WriteLe32(archive, entry.uncompressedSize);
}

void AppendDirectoryRecord(ByteBuffer* archive, const ZipEntry& entry, std::uint32_t offset)
{
    binary::AppendBytes(archive, ByteBuffer(kCentralHeader.begin(), kCentralHeader.end()));
    binary::WriteLe16(archive, entry.madeBy);
    binary::WriteLe16(archive, entry.versionNeeded);
    binary::WriteLe16(archive, entry.keptFlags);
    AppendMemberFields(archive, entry);
    binary::WriteLe16(archive, std::uint16_t(entry.directoryExtra.size()));
    binary::WriteLe16(archive, 0); // comment
    binary::WriteLe16(archive, 0); // disk
    binary::WriteLe16(archive, entry.textFlag);
    binary::WriteLe32(archive, entry.attributes);
    binary::WriteLe32(archive, offset);
    binary::AppendAscii(archive, entry.name);
    binary::AppendBytes(archive, entry.directoryExtra);
}

void AppendEndRecord(ByteBuffer* archive, std::uint64_t listed, std::uint64_t directorySize,
                     std::uint64_t directoryStart)
{
    binary::AppendBytes(archive, ByteBuffer(kEndRecord.begin(), kEndRecord.end()));
    binary::WriteLe16(archive, 0);
    binary::WriteLe16(archive, 0);
    binary::WriteLe16(archive, std::uint16_t(listed));
    binary::WriteLe16(archive, std::uint16_t(listed));
    binary::WriteLe32(archive, std::uint32_t(directorySize));
    binary::WriteLe32(archive, std::uint32_t(directoryStart));
    binary::WriteLe16(archive, 0);
}

} // namespace

// ---------------------------------------------------------------------------
// ZIP and Office Open XML

bool DocumentRepairFeature::LooksZip(ByteView bytes)
{
    return binary::FindBytes(bytes, ByteBuffer(kLocalHeader.begin(), kLocalHeader.end()), 0) != npos;
}

std::uint64_t DocumentRepairFeature::FindNextZipBoundary(ByteView bytes, std::uint64_t from)
{
    for (std::uint64_t at = from; binary::Fits(bytes, at, 4);) {
        const void* hit = std::memchr(bytes.data() + at, 0x50, bytes.size() - 3 - at);
        if (!hit)
            return npos;
        at = std::uint64_t(static_cast<const std::uint8_t*>(hit) - bytes.data());
        if (IsZipSignatureAt(bytes, at))
            return at;
        ++at;
    }
    return npos;
}

std::vector<ZipEntry> DocumentRepairFeature::ScanLocalEntries(ByteView bytes, RepairItemReport& report,
                                                              const InflatedZipMembers* inflated,
                                                              std::vector<std::string>* lost)
{
    LocalEntryScan scan(bytes, report, inflated);
    std::vector<ZipEntry> entries = scan.Run();
    if (lost)
        *lost = scan.Lost();
    return entries;
}

RepairItemReport DocumentRepairFeature::AnalyzeZip(const RepairOptions& options, ByteView bytes)
{
    std::vector<ZipEntry> entries;
    return AnalyzeZipEntries(options, bytes, &entries);
}

RepairItemReport DocumentRepairFeature::AnalyzeWrittenZip(const RepairOptions& options,
                                                          const InflatedZipMembers& inflated) const
{
    std::string error;
    const std::unique_ptr<vemtra::platform::ReadOnlyFileMapping> mapping =
        vemtra::platform::ReadOnlyFileMapping::Open(std::filesystem::path(options.input.path), 1, &error);
    if (!mapping)
        return Analyze(options, nullptr);
    try {
        std::vector<ZipEntry> entries;
        RepairItemReport report =
            AnalyzeZipEntries(options, ByteView(mapping->data(), mapping->size()), &entries, &inflated);
        if (!mapping->intact())
            return common::FailedReport(
                report.category, options.mode, options.input,
                Result::Error(ResultCode::OutputUnchecked, "output file changed while it was checked"));
        return report;
    } catch (const std::exception& e) {
        return common::FailedReport(
            RepairCategory::Document, options.mode, options.input,
            Result::Error(ResultCode::OutputUnchecked, std::string("failed to check output file: ") + e.what()));
    }
}

RepairItemReport DocumentRepairFeature::AnalyzeZipEntries(const RepairOptions& options, ByteView bytes,
                                                          std::vector<ZipEntry>* entries,
                                                          const InflatedZipMembers* inflated,
                                                          std::vector<std::string>* lost)
{
    RepairItemReport report = BaseReport(options, bytes);
    if (IsEmptyArchive(bytes) && !IsOoxmlFormat(report.format)) {
        report.confidence = 1.0;
        return report;
    }
    if (!LooksZip(bytes)) {
        AddFinding(report, Kind::MissingHeader, Severity::Error, "ZIP local file headers were not found", 0, 0, false,
                   0.95);
        report.result = Result::Error(ResultCode::ZipUnsupported, "unsupported or severely damaged ZIP/OOXML document");
        return report;
    }
    *entries = ScanLocalEntries(bytes, report, inflated, lost);
    if (entries->empty()) {
        AddFinding(report, Kind::TruncatedData, Severity::Error, "no recoverable ZIP entries were found", 0, 0, false,
                   0.95);
        report.result = Result::Error(ResultCode::ZipEntriesMissing, "no recoverable ZIP entries");
        return report;
    }
    const std::uint64_t endRecord = binary::FindLastBytes(bytes, ByteBuffer(kEndRecord.begin(), kEndRecord.end()));
    std::string problem;
    CentralDirectoryOf(bytes, &problem);
    if (endRecord == npos)
        AddFinding(report, Kind::BadContainerIndex, Severity::Warning, "ZIP EOCD record is missing", bytes.size(), 0,
                   true, 0.92);
    else if (!problem.empty())
        AddFinding(report, Kind::BadContainerIndex, Severity::Warning, problem, endRecord, 22, true, 0.9);
    if (IsOoxmlFormat(report.format)) {
        if (!HasEntry(*entries, "[Content_Types].xml"))
            AddFinding(report, Kind::MissingMetadata, Severity::Warning, "OOXML package content types are missing", 0, 0,
                       true, 0.85);
        if (!HasEntry(*entries, "_rels/.rels"))
            AddFinding(report, Kind::MissingMetadata, Severity::Warning, "OOXML package root relationships are missing",
                       0, 0, true, 0.85);
    }
    std::vector<std::string> coreParts;
    if (IsWordFormat(report.format))
        coreParts = {"word/document.xml"};
    else if (IsExcelFormat(report.format))
        coreParts = {"xl/workbook.xml", "xl/worksheets/sheet1.xml"};
    else if (IsPowerPointFormat(report.format))
        coreParts = {"ppt/presentation.xml", "ppt/slides/slide1.xml"};
    for (const std::string& part : coreParts)
        if (!HasEntry(*entries, part))
            AddFinding(report, Kind::MissingMetadata, Severity::Warning, "OOXML core part is missing: " + part, 0, 0,
                       true, 0.78);
    report.confidence = report.findings.empty() ? 1.0 : 0.76;
    return report;
}

bool DocumentRepairFeature::BuildZipArchive(std::vector<ZipEntry>& entries, ZipArchive* result, std::string* error)
{
    std::uint64_t listed = 0;
    if (!FitsPlainZip(entries, &listed, error))
        return false;
    ByteBuffer* archive = &result->records;
    std::vector<common::OutputPiece>& pieces = result->pieces;
    archive->clear();
    pieces.clear();
    result->inflated.clear();
    // Records go into one buffer that grows as they are made: their pieces
    // note where they start in it and get their addresses at the end.
    std::vector<std::pair<std::size_t, std::uint64_t>> recordPieces; // piece, start in records
    std::uint64_t recordsTaken = 0;
    std::uint64_t memberBytes = 0; // members' bytes before the end of the records so far
    auto takeRecords = [&] {
        if (archive->size() > recordsTaken) {
            recordPieces.emplace_back(pieces.size(), recordsTaken);
            pieces.push_back({nullptr, archive->size() - recordsTaken});
            recordsTaken = archive->size();
        }
    };
    std::vector<std::uint32_t> offsets;
    offsets.reserve(entries.size());
    for (ZipEntry& entry : entries) {
        if (entry.method == 0 && !entry.encrypted)
            entry.compressedSize = entry.uncompressedSize = std::uint32_t(entry.data.size());
        offsets.push_back(std::uint32_t(archive->size() + memberBytes));
        AppendLocalHeader(archive, entry);
        if (entry.inflated && entry.method == 8 && !entry.encrypted)
            result->inflated.push_back({archive->size() + memberBytes, entry.data.size(), entry.crc32,
                                        entry.uncompressedSize});
        takeRecords();
        pieces.push_back({entry.data.data(), entry.data.size()});
        memberBytes += entry.data.size();
        if (entry.keptFlags & 0x0008)
            AppendDataDescriptor(archive, entry);
    }
    const std::uint64_t directoryStart = archive->size() + memberBytes;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].listed)
            AppendDirectoryRecord(archive, entries[i], offsets[i]);
    AppendEndRecord(archive, listed, archive->size() + memberBytes - directoryStart, directoryStart);
    takeRecords();
    for (const auto& [piece, start] : recordPieces)
        pieces[piece].data = archive->data() + start;
    return true;
}

RepairItemReport DocumentRepairFeature::RepairZip(const RepairOptions& options, ByteView bytes,
                                                  InflatedZipMembers* inflated)
{
    std::vector<ZipEntry> entries;
    std::vector<std::string> lost;
    RepairItemReport report = AnalyzeZipEntries(options, bytes, &entries, nullptr, &lost);
    if (!report.result.ok)
        return report;
    const std::string extension = report.format.empty() || report.format == "unknown" ? "zip" : report.format;
    const bool archiveCategory = report.category == RepairCategory::Archive;
    if (!HasDamage(report))
        return KeepIntact(options, bytes, extension, archiveCategory ? "archive-preview" : "document-preview",
                          archiveCategory ? "repaired-archive" : "repaired-document", ResultCode::ZipWriteFailed, std::move(report));
    for (const std::string& loss : lost)
        common::MarkPartial(report, loss);
    SalvageOfficeParts(entries, report.format, report);
    const std::size_t salvaged = entries.size();
    EnsureOfficeMinimumEntries(entries, report.format, report);
    EnsureWorkbookStandIns(entries, report.format, report);
    // A stand-in part opens the package but holds none of what was lost.
    for (std::size_t i = salvaged; i < entries.size(); ++i)
        common::MarkPartial(report, "OOXML part lost and replaced by an empty stand-in: " + entries[i].name);
    if (!DropReferencesToLostParts(entries, report.format, report)) {
        report.result = Result::Error(ResultCode::ZipEntriesMissing, "no worksheet of the Excel workbook is left");
        return report;
    }
    std::uint64_t listed = 0;
    for (const ZipEntry& entry : entries) {
        listed += entry.listed;
        // What the directory leaves out, no reader shows.
        if (!entry.listed)
            common::MarkPartial(report, "damaged ZIP entry kept in the archive's body but not listed: " + entry.name);
        else if (entry.contentDamaged)
            common::MarkPartial(report, "ZIP entry kept although its bytes do not match its CRC-32: " + entry.name);
        else if (entry.unchecked)
            common::MarkPartial(report, "ZIP entry kept in a damaged archive without a check of its data: " +
                                            entry.name);
    }
    if (listed == 0) {
        report.result = Result::Error(ResultCode::ZipEntriesMissing, "no recoverable ZIP entries");
        return report;
    }
    ZipArchive archive;
    std::string error;
    if (!BuildZipArchive(entries, &archive, &error)) {
        report.result = Result::Error(ResultCode::ZipWriteFailed, error);
        return report;
    }
    AddAction(report, "rebuild-zip-directory", "rebuilt ZIP central directory and EOCD", listed);
    if (options.extractPreview && options.mode != RepairMode::AnalyzeOnly)
        WriteDocumentPreviewArtifact(options, archive.pieces, extension, archiveCategory ? "archive-preview" : "document-preview",
                                     report);
    if (options.mode == RepairMode::Quick || options.mode == RepairMode::Advanced) {
        WritePrimary(options, archive.pieces, extension, archiveCategory ? "repaired-archive" : "repaired-document", ResultCode::ZipWriteFailed,
                     report);
        if (report.outputWritten) {
            report.confidence = 0.82;
            if (inflated)
                *inflated = std::move(archive.inflated);
        }
    }
    return report;
}

} // namespace data_repair::features
