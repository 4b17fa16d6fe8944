/*
 * Writes a scan, meaning its device tree, catalogue nodes and data extents, to a stream and
 * rebuilds it against the source it came from. Save and Load move the same fields in the same
 * order through a Wire cursor, so saveDevice and saveExtents must change together with
 * loadDevices, loadCatalogue and loadExtents. The head ties the stream to its source by checksums
 * of sampled blocks; MatchesSource proves that head alone. Geometry and ExtentRules hold both
 * directions to the same limits. A broken rule throws Invalid, which Save, Load and MatchesSource
 * turn into a failure result and a text in lastError.
 */
#include "engine/core/BCScanState.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/core/BCContentSamples.h"
#include "engine/core/BCDevice.h"
#include "engine/core/BCFile.h"
#include "engine/core/BCFileManager.h"

namespace {

constexpr char kMagicVersion4[8] = {'V', 'E', 'M', 'S', 'N', 'A', 'P', '4'};
constexpr char kMagicVersion3[8] = {'V', 'E', 'M', 'S', 'N', 'A', 'P', '3'};
constexpr char kMagicVersion2[8] = {'V', 'E', 'M', 'S', 'N', 'A', 'P', '2'};
constexpr char kMagicVersion1[8] = {'V', 'E', 'M', 'S', 'N', 'A', 'P', '1'};
constexpr uint64_t kTrailer = 0x31444E4550414E53ull; // "SNAPEND1"
// Read where the type of the next run would stand, so it must stay apart from the BRunListType
// values that are saved.
constexpr uint64_t kEndOfExtents = 239;
constexpr uint64_t kNone = ~0ull;
// Start value for the checksums computed here. Changing it would make each recorded checksum fail
// against its own source.
constexpr uint64_t kHashStart = 0x56454D5452413131ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;
constexpr unsigned kVersion1SectorSize = 512;
// The source is named by three sampled blocks (start, middle, end); from
// version 3 on, blocks spread over the rest of it tell a source whose data
// were written over since the scan from the one that was scanned.
constexpr unsigned kIdentitySamples = 3;
constexpr unsigned kDataSamples = 29;
// The lowest three bits, 7. Samples 0 to 2 identify the source, 3 to 31 cover its data area, one
// mask bit each.
constexpr unsigned long long kIdentityMask = (1ull << kIdentitySamples) - 1;
constexpr unsigned kContentBlock = 4096;
constexpr size_t kWireBuffer = 1 << 18;
constexpr size_t kMinWireBuffer = 64;

const char* const kStructure = "结构或范围校验失败";
const char* const kShortTransfer = "状态文件读写不完整";
const char* const kVarintOverflow = "变长整数溢出";
const char* const kNameTooLong = "名称过长";
const char* const kUnknownVersion = "不支持的核心状态版本";
const char* const kBadSampleMask = "无效校验样本标记";
const char* const kSampleUnreadable = "无法读取原始源的校验样本（设备离线、访问限制或读取失败）";
const char* const kUnknownExtentKind = "未知数据区段类型";

const char* const kStageInit = "初始化";
const char* const kStageSource = "原始源校验";
const char* const kStageDevices = "设备与目录结构";
const char* const kStageNames = "文件名称和元数据";
const char* const kStageExtents = "文件数据区段";

thread_local std::string lastError;

struct Invalid {
    const char* message;
};

void require(bool condition, const char* message = kStructure)
{
    if (!condition)
        throw Invalid{message};
}

// The stream cursor. Reads go through a buffer that never takes more than
// the stream holds; an unbuffered cursor reads exactly what it is asked for,
// so the stream stays where the last field ended.
class Wire {
public:
    // The mode is fixed for life: a writer starts with 64 bytes and grows in put, a buffered
    // reader gets room for what the stream still holds, between 64 bytes and 256 KiB, and an
    // unbuffered reader stays at 64.
    Wire(IBFile* file, bool writing, bool buffered)
        : m_file(file), m_writing(writing), m_buffered(buffered)
    {
        // Sized to what the stream can give (a reader) or grown as bytes come
        // (a writer): small snapshots stay cheap.
        size_t size = kMinWireBuffer;
        if (!writing) {
            // A stream being read does not change its size; asking it for
            // position and size once keeps per-field checks cheap.
            m_streamPosition = file->Tell();
            m_streamSize = file->Size();
            if (buffered)
                size = size_t(std::clamp<unsigned long long>(streamLeft(), kMinWireBuffer, kWireBuffer));
        }
        m_buffer.resize(size);
    }
    Wire(const Wire&) = delete;
    Wire& operator=(const Wire&) = delete;
    // Also runs while a failed Save unwinds, so it must not throw. What had been gathered up to
    // then is still offered to the stream; a caller that needs to know whether it was written
    // calls flush itself.
    ~Wire()
    {
        if (m_writing)
            flushQuietly();
    }

    // Versions 2 to 4 share the compact encodings.
    void setVersion(int version) { m_version = version; }
    int version() const { return m_version; }
    bool compact() const { return m_version >= 2; }

    void bytes(void* data, unsigned int count)
    {
        if (m_writing)
            put(data, count);
        else
            take(data, count);
    }

    // Works both ways: a writer stores the argument and hands it back, a reader ignores it and
    // returns what the stream holds. That lets Geometry::transfer serve saving and loading with
    // the same lines, and keeps their field order equal.
    unsigned long long number(unsigned long long value = 0)
    {
        if (m_writing) {
            compact() ? putVarint(value) : putFixed(value);
            return value;
        }
        return compact() ? takeVarint() : takeFixed();
    }

    BString string(const BString& value = BString())
    {
        if (m_writing) {
            putString(value);
            return value;
        }
        return takeString();
    }

    void flush()
    {
        if (m_end == 0)
            return;
        const unsigned count = unsigned(m_end);
        // Cleared before the write: when that throws, the destructor finds an empty buffer and
        // does not write the same bytes again.
        m_end = 0;
        require(m_file->Write(m_buffer.data(), count) == count, kShortTransfer);
    }

    // Reader: nothing is left, neither buffered nor in the stream.
    bool atEnd() { return m_pos == m_end && m_file->Tell() >= m_file->Size(); }

private:
    void flushQuietly()
    {
        try {
            flush();
        } catch (...) {
        }
    }

    unsigned long long streamLeft() const
    {
        return m_streamPosition < m_streamSize ? m_streamSize - m_streamPosition : 0;
    }

    unsigned long long left() const { return (m_end - m_pos) + streamLeft(); }

    void put(const void* data, size_t count)
    {
        const char* bytes = static_cast<const char*>(data);
        while (count) {
            // A full buffer doubles from 64 bytes up to 256 KiB, and only then are bytes handed to
            // the stream; a smaller snapshot is written in one go by the final flush.
            if (m_end == m_buffer.size()) {
                if (m_buffer.size() < kWireBuffer)
                    m_buffer.resize(m_buffer.size() * 2);
                else
                    flush();
            }
            const size_t piece = std::min(count, m_buffer.size() - m_end);
            std::memcpy(m_buffer.data() + m_end, bytes, piece);
            m_end += piece;
            bytes += piece;
            count -= piece;
        }
    }

    // Makes `count` bytes available in the buffer; the buffer is at least as
    // large as the largest single field.
    void need(size_t count)
    {
        // Unread bytes move to the front first, so that the free room is in one piece at the end.
        // A buffered reader then fills as much of it as the stream can, an unbuffered one fetches
        // just the missing bytes: with 3 bytes left and 8 wanted, it reads 5.
        const size_t have = m_end - m_pos;
        if (have >= count)
            return;
        if (m_pos) {
            std::memmove(m_buffer.data(), m_buffer.data() + m_pos, have);
            m_pos = 0;
            m_end = have;
        }
        const unsigned long long available = streamLeft();
        require(count <= m_buffer.size() && available >= count - have, kShortTransfer);
        const size_t want =
            m_buffered ? size_t(std::min<unsigned long long>(m_buffer.size() - have, available)) : count - have;
        require(m_file->Read(m_buffer.data() + have, unsigned(want)) == want, kShortTransfer);
        m_streamPosition += want;
        m_end = have + want;
    }

    void take(void* data, size_t count)
    {
        char* out = static_cast<char*>(data);
        while (count) {
            const size_t piece = std::min(count, m_buffer.size() / 2);
            need(piece);
            std::memcpy(out, m_buffer.data() + m_pos, piece);
            m_pos += piece;
            out += piece;
            count -= piece;
        }
    }

    unsigned char byte()
    {
        need(1);
        return static_cast<unsigned char>(m_buffer[m_pos++]);
    }

    // Seven bits per byte, lowest first, with the top bit set while more follow: 300 becomes AC
    // 02. The loop runs at least once, so zero takes one byte; 64 bits need at most ten.
    void putVarint(unsigned long long value)
    {
        unsigned char encoded[10];
        unsigned length = 0;
        do {
            unsigned char b = value & 0x7F;
            value >>= 7;
            if (value)
                b |= 0x80;
            encoded[length++] = b;
        } while (value);
        put(encoded, length);
    }

    unsigned long long takeVarint()
    {
        unsigned long long value = 0;
        for (unsigned i = 0; i < 10; ++i) {
            const unsigned char b = byte();
            // Nine bytes have given 63 bits, so the tenth may add one bit and no continuation
            // mark; a larger value would not fit in 64 bits. The loop thus ends by its return or
            // by this check.
            if (i == 9)
                require(b <= 1, kVarintOverflow);
            value |= static_cast<unsigned long long>(b & 0x7F) << (7 * i);
            if (!(b & 0x80))
                return value;
        }
        return value;
    }

    void putFixed(unsigned long long value)
    {
        unsigned char encoded[8];
        for (int i = 0; i < 8; ++i)
            encoded[i] = static_cast<unsigned char>(value >> (8 * i));
        put(encoded, 8);
    }

    unsigned long long takeFixed()
    {
        unsigned char encoded[8];
        take(encoded, 8);
        unsigned long long value = 0;
        for (int i = 0; i < 8; ++i)
            value |= static_cast<unsigned long long>(encoded[i]) << (8 * i);
        return value;
    }

    void putString(const BString& value)
    {
        require(value.Length() <= BCScanState::kMaxSavedNameUnits, kNameTooLong);
        number(value.Length());
        if (!compact()) {
            for (unsigned i = 0; i < value.Length(); ++i)
                number(value[i]);
            return;
        }
        unsigned char pair[2];
        for (unsigned i = 0; i < value.Length(); ++i) {
            pair[0] = static_cast<unsigned char>(value[i] & 0xFF);
            pair[1] = static_cast<unsigned char>(value[i] >> 8);
            put(pair, 2);
        }
    }

    BString takeString()
    {
        const unsigned long long count = number();
        std::u16string units;
        if (compact()) {
            require(count <= BCScanState::kMaxReadNameUnits, kNameTooLong);
            // The count comes from the stream, so it is proved against the bytes that are really
            // there before memory is taken for it.
            require(left() >= count * 2, kShortTransfer);
            std::vector<unsigned char> raw(size_t(count) * 2);
            take(raw.data(), raw.size());
            units.resize(size_t(count));
            for (size_t i = 0; i < units.size(); ++i)
                units[i] = char16_t(raw[2 * i] | (raw[2 * i + 1] << 8));
        } else {
            // Version 1 stores each UTF-16 unit as a full number: a name of 3 units takes 8 + 24
            // bytes there against 1 + 6 in the compact form.
            require(count <= BCScanState::kMaxSavedNameUnits);
            units.resize(size_t(count));
            for (size_t i = 0; i < units.size(); ++i) {
                const unsigned long long unit = number();
                require(unit <= 0xFFFF);
                units[i] = char16_t(unit);
            }
        }
        return BString(units.data(), int(units.size()));
    }

    IBFile* m_file;
    bool m_writing;
    bool m_buffered;
    // A writer keeps this default; for a reader, readHead sets the version right after the magic
    // and before the first number.
    int m_version = 4;
    std::vector<char> m_buffer;
    size_t m_pos = 0;
    size_t m_end = 0;
    unsigned long long m_streamPosition = 0;
    unsigned long long m_streamSize = 0;
};

// ------------------------------------------------------------ source identity

struct SourceIdentity {
    unsigned long long mask = 0;         // bit i: sample i was read
    unsigned long long checksum = 0;     // of the identity samples
    unsigned long long dataChecksum = 0; // of the data-area samples
    bool dataUnreadable = false;         // a data sample recorded then cannot be read now
};

// Where sample i begins, counted from the source's start, for samples of n
// bytes: the identity's at the start, the middle and the end, the data
// area's evenly between.
unsigned long long samplePosition(unsigned i, unsigned long long length, unsigned n)
{
    // Requires length >= n, which sourceIdentity ensures by taking the smaller of both. With
    // length equal to n the span is 0 and all samples start at 0.
    const unsigned long long span = length - n;
    if (i < kIdentitySamples)
        return i == 0 ? 0 : i == 1 ? span / 2 : span;
    // Data samples sit at 1/30 to 29/30 of the span: with a span of 3000, sample 3 starts at 100
    // and sample 31 at 2900. The product is taken in 128 bits, since 29 times a large span could
    // exceed 64.
    const unsigned step = i - kIdentitySamples + 1;
    return static_cast<unsigned long long>(static_cast<unsigned __int128>(span) * step / (kDataSamples + 1));
}

// FNV-1a, byte by byte.
void fold(uint64_t& hash, const void* data, size_t count)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < count; ++i) {
        hash ^= bytes[i];
        hash *= kFnvPrime;
    }
}

// Takes the first `samples` samples. Recording sets the mask from what could
// be read; verifying reads what the mask names and fails on an identity
// sample that cannot be read.
SourceIdentity sourceIdentity(BCDevice* source, bool recording, unsigned long long mask, unsigned sectorSize,
                              unsigned samples)
{
    IBFile* file = source ? source->GetFile() : nullptr;
    const unsigned long long base = source ? source->GetStartOffset() : 0;
    const unsigned long long length = source ? source->GetSize() : 0;
    require(file && length != 0 && base + length >= base);

    const unsigned n = unsigned(std::min<unsigned long long>(length, BCScanState::kSampleLength));
    const unsigned long long step = sectorSize ? sectorSize : 512;
    std::vector<char> sample(n);
    SourceIdentity identity;
    // Two separate hashes: the identity can still match after the data area was written over,
    // which is what lets readHead tell another medium from changed data.
    uint64_t hash = kHashStart;
    uint64_t dataHash = kHashStart;
    for (unsigned i = 0; i < samples; ++i) {
        // Verifying folds exactly the samples the mask names, in the same order as when recording;
        // one more or fewer would change the checksum.
        if (!recording && !((mask >> i) & 1))
            continue;
        const bool identitySample = i < kIdentitySamples;
        // Rounded down to a sector boundary counted from the source's start: with 512-byte
        // sectors, 1300 becomes 1024.
        const unsigned long long position = base + samplePosition(i, length, n) / step * step;
        if (file->Read(sample.data(), n, position) != n) {
            // Recording only insists on sample 0 and leaves the bit of any other unreadable one
            // clear. When verifying, a recorded identity sample has to be readable again, while a
            // lost data sample is merely noted.
            if (identitySample)
                require(recording && i != 0, kSampleUnreadable);
            else if (!recording)
                identity.dataUnreadable = true;
            continue;
        }
        if (recording)
            identity.mask |= 1ull << i;
        fold(identitySample ? hash : dataHash, sample.data(), sample.size());
    }
    if (!recording)
        identity.mask = mask;
    identity.checksum = hash ^ length;
    identity.dataChecksum = dataHash ^ length;
    return identity;
}

// A source whose size differs from the recorded one is another medium only
// when the media differ in size: the size of a volume image is the size its
// file system gives, so the same medium holding other data is sized otherwise.
// Snapshots before version 4 did not record the medium: there a medium that
// could hold what was scanned, sized by its content, holds other data.
const char* sizeMismatchReason(BCDevice* source, unsigned long long recordedMedium, bool mediumRecorded,
                               unsigned long long recordedSize, const char* sizeMismatch,
                               const char* checksumMismatch)
{
    // Only picks the message; the source is refused either way. For an older snapshot sized 30 GB,
    // a 32 GB medium whose volume now gives 28 GB counts as the same medium with other data, while
    // a medium of 28 GB in all is reported as a wrong size.
    const unsigned long long medium = source->GetMediumSize();
    const bool sameMedium = mediumRecorded ? medium == recordedMedium
                                           : medium >= recordedSize && medium != source->GetSize();
    return sameMedium ? checksumMismatch : sizeMismatch;
}

// Reads magic, source size, sample mask and checksums and proves them against
// the source. `dataChanged`, when given, learns whether the data area still
// holds what was sampled (only versions 3 and 4 sampled it).
void readHead(Wire& wire, BCDevice* source, const char* sizeMismatch, const char* checksumMismatch,
              bool* dataChanged = nullptr)
{
    char magic[8];
    wire.bytes(magic, sizeof magic);
    if (std::memcmp(magic, kMagicVersion4, 8) == 0)
        wire.setVersion(4);
    else if (std::memcmp(magic, kMagicVersion3, 8) == 0)
        wire.setVersion(3);
    else if (std::memcmp(magic, kMagicVersion2, 8) == 0)
        wire.setVersion(2);
    else if (std::memcmp(magic, kMagicVersion1, 8) == 0)
        wire.setVersion(1);
    else
        throw Invalid{kUnknownVersion};

    // Order in the stream: source size, medium size (from version 4), sample mask (from 2),
    // identity checksum, data checksum (from 3). Save writes them in this order.
    const unsigned long long recordedSize = wire.number();
    const bool mediumRecorded = wire.version() >= 4;
    const unsigned long long recordedMedium = mediumRecorded ? wire.number() : 0;
    if (recordedSize != source->GetSize())
        throw Invalid{sizeMismatchReason(source, recordedMedium, mediumRecorded, recordedSize, sizeMismatch,
                                         checksumMismatch)};
    const bool dataArea = wire.version() >= 3;
    unsigned long long mask = kIdentityMask;
    if (wire.compact()) {
        mask = wire.number();
        const unsigned long long allowed = dataArea ? (1ull << (kIdentitySamples + kDataSamples)) - 1 : kIdentityMask;
        // Version 2 may name samples 0 to 2, later versions 0 to 31. Bit 0 has to be set, as Save
        // fails without that sample; with it, at least one block is really compared.
        require(!(mask & ~allowed) && (mask & 1), kBadSampleMask);
    }
    const unsigned long long checksum = wire.number();
    const unsigned long long dataChecksum = dataArea ? wire.number() : 0;
    const unsigned sectorSize = wire.compact() ? source->GetSectorSize() : kVersion1SectorSize;
    // Without a dataChanged to fill, only the three identity samples are read; Load therefore
    // accepts a source whose data area was written over.
    const bool checkData = dataChanged && dataArea;
    const SourceIdentity identity =
        sourceIdentity(source, false, mask, sectorSize, checkData ? kIdentitySamples + kDataSamples : kIdentitySamples);
    require(identity.checksum == checksum, checksumMismatch);
    if (dataChanged)
        *dataChanged = checkData && (identity.dataUnreadable || identity.dataChecksum != dataChecksum);
}

// ------------------------------------------------------------------ geometry

struct Geometry {
    // All fields are 64 bits wide, so an out-of-range number from a stream reaches check uncut;
    // apply narrows them afterwards.
    unsigned long long size = 0;
    unsigned long long start = 0;
    unsigned long long end = 0;
    unsigned long long firstClusterOffset = 0;
    unsigned long long clusterSize = 0;
    unsigned long long sectorSize = 0;
    unsigned long long reserved1 = 0;
    unsigned long long reserved2 = 0;
    unsigned long long fileSystemType = 0;

    static Geometry of(BCDevice* device)
    {
        BVolumeBrief brief;
        device->GetVolumeBrief(brief);
        Geometry g;
        g.size = brief.size;
        g.start = brief.start;
        g.end = brief.end;
        g.firstClusterOffset = brief.firstClusterOffset;
        g.clusterSize = brief.clusterSize;
        g.sectorSize = device->GetSectorSize();
        g.reserved1 = brief.reserved1;
        g.reserved2 = brief.reserved2;
        g.fileSystemType = brief.fileSystemType;
        return g;
    }

    // The limits a reader accepts; the writer holds itself to them too, so
    // that nothing is saved that could not be loaded again.
    void check(BCDevice* source) const
    {
        // The carver's device spans the whole medium, which may reach past
        // the end of the file system the source is sized by.
        const unsigned long long medium = std::max(source->GetSize(), source->GetMediumSize());
        require(end >= start);
        require(start >= source->GetStartOffset() &&
                end <= std::max(source->GetEndOffset(), source->GetStartOffset() + medium));
        require(size <= medium && size <= end - start);
        require(firstClusterOffset <= size);
        require(clusterSize >= 1 && clusterSize <= BCScanState::kMaxClusterSize);
        require(sectorSize >= 1 && sectorSize <= BCScanState::kMaxSectorSize);
        require(reserved1 <= 0xFFFFFFFFull);
        require(reserved2 <= BCScanState::kMaxReservedWord2);
        require(fileSystemType <= BFsHFSP);
    }

    // The order of these lines is the stream format. saveDevice calls check before it, loadDevices
    // after it and before apply.
    void transfer(Wire& wire)
    {
        size = wire.number(size);
        start = wire.number(start);
        end = wire.number(end);
        firstClusterOffset = wire.number(firstClusterOffset);
        clusterSize = wire.number(clusterSize);
        sectorSize = wire.number(sectorSize);
        reserved1 = wire.number(reserved1);
        reserved2 = wire.number(reserved2);
        fileSystemType = wire.number(fileSystemType);
    }

    void apply(BCDevice* device) const
    {
        // Read back first, so that fields of the brief not saved here keep the device's own
        // values; the reserved byte is kept in the same way below. The narrowing casts rely on
        // check having passed.
        BVolumeBrief brief;
        device->GetVolumeBrief(brief);
        brief.size = size;
        brief.start = start;
        brief.end = end;
        brief.firstClusterOffset = firstClusterOffset;
        brief.clusterSize = unsigned(clusterSize);
        brief.fileSystemType = BFileSystemType(fileSystemType);
        device->SetVolumeBrief(brief);
        device->SetSectorSize(unsigned(sectorSize));
        uint32_t word1 = 0, word2 = 0;
        uint8_t byte = 0;
        device->GetReserved(word1, word2, byte);
        device->SetReserved(uint32_t(reserved1), uint32_t(reserved2), byte);
    }
};

// The rules of one node's extent chain, shared by writer and reader: any
// number of runs, or one resident block alone; no resident block and no run
// above 16 MiB in a compressed node; no position that wraps 64 bits.
class ExtentRules {
public:
    ExtentRules(const BFileInfor* node, const Geometry& device)
        : m_compressed(node->attributes & BFileAttrCompressed), m_clusterSize(device.clusterSize)
    {
        require(!__builtin_add_overflow(device.start, device.firstClusterOffset, &m_base));
    }

    void resident(unsigned long long length)
    {
        next(BRunListResident);
        require(length <= BCScanState::kMaxResidentLength && !m_compressed);
    }

    void run(unsigned long long startCluster, unsigned long long clusterCount)
    {
        next(BRunListNormal);
        unsigned long long offset, position, bytes, end;
        // Each product and sum is tested by itself, because a wrapped intermediate could look
        // valid. With a base of 1048576 and 4096-byte clusters, start cluster 10 and count 3 give
        // position 1089536, 12288 bytes and end 1101824.
        require(!__builtin_mul_overflow(startCluster, m_clusterSize, &offset));
        require(!__builtin_add_overflow(m_base, offset, &position));
        require(!__builtin_mul_overflow(clusterCount, m_clusterSize, &bytes));
        require(!__builtin_add_overflow(position, bytes, &end));
        require(!__builtin_add_overflow(m_total, bytes, &m_total));
        require(!m_compressed || bytes <= BCScanState::kMaxCompressedRun);
    }

private:
    void next(BRunListType kind)
    {
        require(++m_count <= BCScanState::kMaxExtents);
        // A second extent demands that both it and the one before are normal runs, so a resident
        // block can neither follow nor be followed.
        if (m_count > 1)
            require(kind == BRunListNormal && m_previous == BRunListNormal);
        m_previous = kind;
    }

    bool m_compressed;
    unsigned long long m_clusterSize;
    unsigned long long m_base = 0;
    unsigned long long m_total = 0;
    unsigned m_count = 0;
    BRunListType m_previous = BRunListNormal;
};

// --------------------------------------------------------------------- saving

struct FileRef {
    BFileInfor* node;
    // Index of the parent in the same list, kNone for the root. Parents are appended before their
    // children, so it is lower than the node's own index, which loadCatalogue insists on.
    unsigned long long parent;
    unsigned depth;
};

std::vector<BCDevice*> deviceTable(BCDevice* root, std::vector<unsigned long long>& parents)
{
    std::vector<BCDevice*> table{root};
    parents.assign(1, kNone);
    std::unordered_set<BCDevice*> seen{root};
    // The table grows while it is walked, which makes it breadth first: a root with children A and
    // B, and C below A, gives root, A, B, C with parents kNone, 0, 0, 1.
    for (size_t i = 0; i < table.size(); ++i) {
        for (IBDevice* child = table[i]->GetChild(); child; child = child->GetBrother()) {
            auto* device = static_cast<BCDevice*>(child);
            // A device met twice means a loop or a shared child; without this the walk might not
            // end.
            require(seen.insert(device).second);
            require(table.size() < BCScanState::kMaxDevices);
            table.push_back(device);
            parents.push_back(i);
        }
    }
    return table;
}

class CatalogueWalk {
public:
    // totalNodes runs on across all devices of one save, so kMaxNodes limits the whole snapshot
    // and not each catalogue.
    CatalogueWalk(BFileManager* catalogue, unsigned long long& totalNodes)
        : m_catalogue(catalogue), m_totalNodes(totalNodes)
    {
    }

    void run()
    {
        BFileInfor* root = m_catalogue->GetRootNode();
        require(root != nullptr);
        const size_t expected = size_t(std::min<uint64_t>(m_catalogue->GetNodeCounter(), BCScanState::kMaxNodes));
        m_walked.reserve(expected);
        m_refs.reserve(expected);
        // The root first, then all that hangs below it, and waiting nodes last: placeWaitingNodes
        // needs to know which nodes the tree already reached and where the orphan folder stands.
        append({root, kNone, 0});
        walkFrom(0);
        placeWaitingNodes();
    }

    const std::vector<FileRef>& refs() const { return m_refs; }
    unsigned long long orphanIndex() const { return m_orphan; }

private:
    void append(const FileRef& ref)
    {
        require(ref.node != nullptr);
        require(m_walked.insert(ref.node).second);
        require(ref.depth <= BCScanState::kMaxNodeDepth);
        require(m_totalNodes < BCScanState::kMaxNodes);
        ++m_totalNodes;
        if (ref.node == m_catalogue->GetOrphanFolder() && m_orphan == kNone)
            m_orphan = m_refs.size();
        m_refs.push_back(ref);
    }

    void walkFrom(size_t first)
    {
        // Indexes and not references, because append may move the list while it is being walked.
        for (size_t i = first; i < m_refs.size(); ++i)
            for (BFileInfor* child = m_refs[i].node->child; child; child = child->brother)
                append({child, i, m_refs[i].depth + 1});
    }

    // Nodes a stopped scan left waiting for their parent hang under the
    // orphan folder, each with the subtree it already holds.
    void placeWaitingNodes()
    {
        std::vector<BFileInfor*> gathered;
        std::unordered_set<BFileInfor*> gatheredSet;
        auto gather = [&](BList<BFileInfor*>& list) {
            for (BList<BFileInfor*>::Node* it = list.head; it; it = it->next)
                if (it->value && gatheredSet.insert(it->value).second)
                    gathered.push_back(it->value);
        };
        gather(m_catalogue->WaitingFolders());
        gather(m_catalogue->WaitingFiles());
        for (BFileInfor* node : gathered) {
            if (m_walked.count(node))
                continue;
            BFileInfor* parent = node->parent;
            // Its parent is waiting too and will bring this node along in its own subtree,
            // whichever of the two was gathered first.
            if (parent && gatheredSet.count(parent) && !m_walked.count(parent))
                continue;
            require(m_orphan != kNone);
            append({node, m_orphan, 2});
            walkFrom(m_refs.size() - 1);
        }
        // A node skipped for its parent's sake but not found below it, or parents waiting in a
        // circle, would be lost unnoticed; the save fails instead.
        for (BFileInfor* node : gathered)
            require(m_walked.count(node) != 0);
    }

    BFileManager* m_catalogue;
    unsigned long long& m_totalNodes;
    std::vector<FileRef> m_refs;
    std::unordered_set<BFileInfor*> m_walked;
    unsigned long long m_orphan = kNone;
};

// Any found file may be written over once the scan is done: a deleted or
// carved one where the file system writes next, a live one in place, a
// formatted card's entries like free space. Each file's content is recorded,
// so that a file written over since the scan is never saved as found. A
// restored catalogue keeps the records it came with (an older state's check
// of the two ends included), never recording again what may have changed
// since its own scan; the files a continued scan found or found again were
// read by that scan and are recorded as a new scan's are.
struct ContentRecord {
    // Check of a file's two ends, present only in records taken over from a restored catalogue;
    // newly recorded files have 0 here.
    uint32_t ends = 0;
    uint64_t digest = 0;
};

ContentRecord recordToSave(BFileManager* catalogue, BFileInfor* node, BCContentSamples& samples)
{
    if (catalogue->IsRestored() && node->recordedByState)
        return {node->contentCheck, node->contentDigest};
    if (BFileInfor::IsDirectory(node) || !BFileInfor::IsFile(node))
        return {};
    return {0, samples.Digest(catalogue, node)};
}

void saveExtents(Wire& wire, const BFileInfor* node, const Geometry& geometry)
{
    ExtentRules rules(node, geometry);
    // A chain that loops back shows as a node met again: the mark moves on at
    // doubling distances, so any loop eventually returns to it.
    const BCRunList* mark = nullptr;
    size_t power = 1, steps = 0;
    for (const BCRunList* run = node->runList; run; run = run->next) {
        // In a loop A, B, C, A the mark lands on A, then on C, and the second visit to C, the
        // sixth step, fails here.
        require(run != mark);
        if (++steps == power) {
            mark = run;
            power *= 2;
            steps = 0;
        }
        require(run->data != nullptr);
        if (run->type == BRunListNormal) {
            rules.run(run->StartCluster(), run->ClusterCount());
            wire.number(BRunListNormal);
            wire.number(run->StartCluster());
            wire.number(run->ClusterCount());
        } else if (run->type == BRunListResident) {
            const unsigned length = run->ResidentLength();
            rules.resident(length);
            wire.number(BRunListResident);
            wire.number(length);
            wire.bytes(const_cast<unsigned char*>(run->ResidentData()), length);
        } else {
            throw Invalid{kUnknownExtentKind};
        }
    }
    // Chains carry no count; this marker is what ends them for loadExtents, even when the node has
    // no runs.
    wire.number(kEndOfExtents);
}

void saveDevice(Wire& wire, BCDevice* device, BCDevice* root, unsigned long long parent,
                unsigned long long& totalNodes, const char*& stage)
{
    stage = kStageDevices;
    BFileManager* catalogue = device->GetFileManager();
    require(catalogue != nullptr);
    catalogue->InitTree();
    Geometry geometry = Geometry::of(device);
    geometry.check(root);
    wire.number(parent);
    geometry.transfer(wire);
    wire.string(device->GetShowName());
    wire.string(device->GetVolumeLabel());

    CatalogueWalk walk(catalogue, totalNodes);
    // The walk has to be complete before the first node is written, since the number of nodes and
    // the orphan folder's index come ahead of them.
    walk.run();
    const std::vector<FileRef>& refs = walk.refs();
    wire.number(refs.size());
    wire.number(walk.orphanIndex());
    BCContentSamples samples;
    for (const FileRef& ref : refs) {
        stage = kStageNames;
        const BFileInfor* node = ref.node;
        // loadCatalogue reads these fields in this very order; the content record and the extents
        // close each node.
        wire.number(ref.parent);
        wire.string(node->name);
        wire.number(node->size);
        wire.number(node->id);
        wire.number(node->parentId);
        wire.number(node->attributes);
        wire.number(node->createdTime);
        wire.number(node->modifiedTime);
        const ContentRecord record = recordToSave(catalogue, ref.node, samples);
        wire.number(record.ends);
        wire.number(record.digest);
        stage = kStageExtents;
        saveExtents(wire, node, geometry);
    }
}

// -------------------------------------------------------------------- loading

struct NodeDeleter {
    void operator()(BFileInfor* node) const { BFileInfor::FreeFileInfor(node); }
};

// Hangs the new run behind last, or on the node itself when last is null, and moves last on.
// Running out of memory becomes bad_alloc, which Load catches through std::exception.
BCRunList* appendRun(BFileInfor* node, BCRunList*& last, BRunListType type, unsigned short blockSize)
{
    BCRunList* run = BCRunList::MakeRunList(type, blockSize);
    if (!run)
        throw std::bad_alloc();
    // Linked at once, so that a failure further on frees it with its node.
    (last ? last->next : node->runList) = run;
    last = run;
    return run;
}

void loadExtents(Wire& wire, BFileInfor* node, const Geometry& geometry)
{
    ExtentRules rules(node, geometry);
    BCRunList* last = nullptr;
    for (;;) {
        const unsigned long long kind = wire.number();
        if (kind == kEndOfExtents)
            return;
        require(kind == BRunListNormal || kind == BRunListResident);
        if (kind == BRunListResident) {
            const unsigned long long length = wire.number();
            rules.resident(length);
            // The block holds a 16-bit length and, from byte 2, the content. kMaxResidentLength
            // must stay low enough for length + 4 to fit an unsigned short, or the block would
            // come out too small.
            BCRunList* run = appendRun(node, last, BRunListResident, static_cast<unsigned short>(length + 4));
            const uint16_t stored = static_cast<uint16_t>(length);
            std::memcpy(run->data, &stored, sizeof stored);
            wire.bytes(run->data + 2, unsigned(length));
        } else {
            const unsigned long long startCluster = wire.number();
            const unsigned long long clusterCount = wire.number();
            rules.run(startCluster, clusterCount);
            appendRun(node, last, BRunListNormal, 16)->SetExtent(startCluster, clusterCount);
        }
    }
}

void loadCatalogue(Wire& wire, BCDevice* device, const Geometry& geometry, unsigned long long& totalNodes)
{
    BFileManager* catalogue = device->GetFileManager();
    require(catalogue != nullptr);
    catalogue->ResetTree();

    const unsigned long long count = wire.number();
    require(count >= 1 && count <= BCScanState::kMaxNodes && totalNodes + count <= BCScanState::kMaxNodes);
    totalNodes += count;
    const unsigned long long orphan = wire.number();
    require(orphan == kNone || orphan < count);

    // The count is outside input: the arrays grow with what is really read.
    std::vector<BFileInfor*> nodes;
    std::vector<uint16_t> depths;
    nodes.reserve(size_t(std::min<unsigned long long>(count, 1 << 16)));
    depths.reserve(nodes.capacity());
    for (unsigned long long j = 0; j < count; ++j) {
        const unsigned long long parentIndex = wire.number();
        BFileInfor* parent = nullptr;
        unsigned depth = 0;
        if (j == 0) {
            require(parentIndex == kNone);
        } else {
            // Only an earlier node can be a parent, which keeps the index within nodes and rules
            // out loops. The folder test below stops children from hanging under a file.
            require(parentIndex < j);
            parent = nodes[size_t(parentIndex)];
            require(BFileInfor::IsDirectory(parent));
            depth = depths[size_t(parentIndex)] + 1u;
            require(depth <= BCScanState::kMaxNodeDepth);
        }
        // Held here until the catalogue has taken it: a bad field further down throws, and the
        // node is freed on the way out.
        std::unique_ptr<BFileInfor, NodeDeleter> node(BFileInfor::MakeFileInfor());
        if (!node)
            throw std::bad_alloc();
        node->name = wire.string();
        node->size = wire.number();
        node->id = wire.number();
        node->parentId = wire.number();
        const unsigned long long attributes = wire.number();
        require(attributes <= 0xFFFFFFFFull);
        node->attributes = uint32_t(attributes);
        node->createdTime = wire.number();
        node->modifiedTime = wire.number();
        // Versions 1 and 2 carry neither record and leave the node's defaults, version 3 has the
        // check of the ends, version 4 the digest as well.
        if (wire.version() >= 3) {
            const unsigned long long check = wire.number();
            require(check <= 0xFFFFFFFFull);
            node->contentCheck = uint32_t(check);
        }
        if (wire.version() >= 4)
            node->contentDigest = wire.number();
        // recordToSave looks at this mark: when the restored catalogue is saved again, the record
        // goes out as it came in.
        node->recordedByState = true;
        require(catalogue->AttachRestoredNode(node.get(), parent));
        // From here on the tree owns the node; keeping it in the unique_ptr as well would free it
        // a second time.
        BFileInfor* attached = node.release();
        if (j == orphan)
            catalogue->SetOrphanFolder(attached);
        loadExtents(wire, attached, geometry);
        nodes.push_back(attached);
        depths.push_back(uint16_t(depth));
    }
    // A lone file as root would pass the parent test above, as no other node claims it as parent.
    require(BFileInfor::IsDirectory(nodes.front()));
    catalogue->SetRestoredCounts(nodes.front()->id, count);
}

// root is set as soon as the first device exists, so that Load can release a half-built tree when
// something below throws.
BCDevice* loadDevices(Wire& wire, BCDevice* source, BCDevice*& root)
{
    const unsigned long long count = wire.number();
    require(count >= 1 && count <= BCScanState::kMaxDevices);
    std::vector<BCDevice*> devices;
    std::vector<unsigned> depths;
    unsigned long long totalNodes = 0;
    for (unsigned long long i = 0; i < count; ++i) {
        const unsigned long long parent = wire.number();
        unsigned depth = 0;
        if (i == 0) {
            require(parent == kNone);
        } else {
            require(parent < devices.size());
            depth = depths[size_t(parent)] + 1;
            require(depth <= BCScanState::kMaxDeviceDepth);
        }
        // Each device starts as a clone of the source, and what the snapshot recorded is laid over
        // it.
        auto* device = static_cast<BCDevice*>(source->Clone());
        require(device != nullptr);
        if (i == 0)
            root = device;
        else
            devices[size_t(parent)]->SetChild(device);
        devices.push_back(device);
        depths.push_back(depth);

        Geometry geometry;
        geometry.transfer(wire);
        geometry.check(source);
        geometry.apply(device);
        device->SetShowName(wire.string());
        device->SetVolumeLabel(wire.string());
        device->SetSourceName(source->GetSourceName());
        loadCatalogue(wire, device, geometry, totalNodes);
    }
    return root;
}

} // namespace

bool BCScanState::Save(BCDevice* root, IBFile* stream)
{
    lastError.clear();
    const char* stage = kStageInit;
    try {
        require(root && stream);
        if (!stream->IsOpen())
            stream->Open(BFileReadWrite, BDeviceImageFile);
        // Only an empty stream at its start will do: the magic must come first, and Load refuses
        // anything left behind the trailer.
        require(stream->IsOpen() && stream->Tell() == 0 && stream->Size() == 0);
        Wire wire(stream, true, true);
        wire.bytes(const_cast<char*>(kMagicVersion4), 8);

        stage = kStageSource;
        const SourceIdentity identity =
            sourceIdentity(root, true, 0, root->GetSectorSize(), kIdentitySamples + kDataSamples);
        wire.number(root->GetSize());
        wire.number(root->GetMediumSize());
        wire.number(identity.mask);
        wire.number(identity.checksum);
        wire.number(identity.dataChecksum);
        std::vector<unsigned long long> parents;
        const std::vector<BCDevice*> table = deviceTable(root, parents);
        wire.number(table.size());

        unsigned long long totalNodes = 0;
        for (size_t i = 0; i < table.size(); ++i)
            saveDevice(wire, table[i], root, parents[i], totalNodes, stage);

        stage = kStageExtents;
        // Written last, so a stream that broke off earlier does not end in it and Load refuses it.
        wire.number(kTrailer);
        // Called here and not left to the destructor, which would swallow a failed write and let
        // this return true.
        wire.flush();
        return true;
    } catch (const Invalid& failure) {
        lastError = std::string(stage) + "：" + failure.message;
    } catch (const std::exception& failure) {
        lastError = std::string(stage) + "：" + failure.what();
    } catch (...) {
        lastError = std::string(stage) + "：未知异常";
    }
    return false;
}

// Returns the rebuilt root, which is then the caller's to release, or null with the reason in
// lastError; a tree begun before the failure is released here.
BCDevice* BCScanState::Load(IBFile* stream, BCDevice* source)
{
    lastError.clear();
    BCDevice* root = nullptr;
    try {
        require(stream && source);
        if (!stream->IsOpen())
            stream->Open(BFileRead, BDeviceImageFile);
        require(stream->IsOpen());
        Wire wire(stream, false, true);
        readHead(wire, source, "所选原始源大小不匹配", "所选原始源校验不匹配");
        loadDevices(wire, source, root);
        require(wire.number() == kTrailer);
        // Extra bytes after the trailer mean a different layout or a damaged stream, and the tree
        // is not handed out.
        require(wire.atEnd());
        return root;
    } catch (const Invalid& failure) {
        lastError = failure.message;
    } catch (const std::exception& failure) {
        lastError = failure.what();
    } catch (...) {
        lastError = "未知状态读取异常";
    }
    if (root)
        root->Release();
    return nullptr;
}

// True means the same source; changes in its data area go out through dataChanged and do not turn
// the result into false.
bool BCScanState::MatchesSource(IBFile* stream, BCDevice* source, bool* dataChanged)
{
    lastError.clear();
    if (dataChanged)
        *dataChanged = false;
    try {
        require(stream && source && stream->IsOpen());
        // Unbuffered, so the stream is left right behind the head and no more than that is read.
        Wire wire(stream, false, false);
        readHead(wire, source, "原始源大小不匹配", "原始源校验不匹配", dataChanged);
        return true;
    } catch (const Invalid& failure) {
        lastError = failure.message;
    } catch (...) {
        lastError = "无法校验原始源";
    }
    return false;
}

uint32_t BCScanState::ContentCheck(BFileManager* catalogue, BFileInfor* node)
{
    IBDevice* device = catalogue ? catalogue->GetDevice() : nullptr;
    const unsigned long long unit = device ? device->GetClusterSize() : 0;
    // 0 means no check could be made: no content, no cluster size, no plain run to begin with, or
    // a failed read below.
    if (!node || !unit || node->size == 0 || !node->runList || node->runList->type != BRunListNormal)
        return 0;
    // Catalogue reads take whole clusters; the blocks are cut out of them.
    const unsigned n = unsigned(std::min<unsigned long long>(node->size, kContentBlock));
    const auto wholeUnits = [unit](unsigned long long bytes) { return (bytes + unit - 1) / unit * unit; };
    // The tail read starts at the cluster holding the first byte of the last block. For 10000
    // bytes and 4096-byte clusters n is 4096, the block begins at 5904, the read at 4096, and
    // wholeUnits(5904) gives a length of 8192.
    const unsigned long long tailStart = (node->size - n) / unit * unit;
    const unsigned long long tailLength = wholeUnits(node->size - tailStart);
    std::vector<unsigned char> buffer(size_t(std::max(wholeUnits(n), tailLength)));
    uint64_t hash = kHashStart;
    unsigned char size[8];
    for (int i = 0; i < 8; ++i)
        size[i] = static_cast<unsigned char>(node->size >> (8 * i));
    fold(hash, size, sizeof size);
    if (!catalogue->ReadFile(node, 0, buffer.data(), unsigned(wholeUnits(n))))
        return 0;
    fold(hash, buffer.data(), n);
    if (!catalogue->ReadFile(node, tailStart, buffer.data(), unsigned(tailLength)))
        return 0;
    // Skips what precedes the block within its cluster: 10000 - 4096 - 4096 = 1808 bytes in the
    // example above.
    fold(hash, buffer.data() + (node->size - n - tailStart), n);
    // Both halves of the 64-bit hash go into the result. 0 is kept for no check, so a hash that
    // comes out as 0 is given as 1.
    const uint32_t check = uint32_t(hash ^ (hash >> 32));
    return check ? check : 1;
}

// The pointer leads into this thread's string and holds until the next Save, Load or MatchesSource
// on the same thread.
const char* BCScanState::LastError() { return lastError.c_str(); }
