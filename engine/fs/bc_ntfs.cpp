/*
 * Recognises NTFS volumes and turns MFT records into catalogue nodes with the runs of their data.
 * AttributeWalk steps through a record's attributes within its bounds, and AnalyzeRnListData
 * decodes run lists into linked chains that the caller frees. StrictAnalyzeDbr starts at a boot
 * sector and confirms it by the MFT's own record; GetClusterInfor works the other way, from MFT or
 * mirror records back to the volume's start. AppendMftExtensionRuns then lengthens the chain of a
 * fragmented MFT, using the runs known so far to find the records that hold the next ones.
 */
#include "engine/fs/bc_ntfs.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>
#include <vector>

#include "engine/core/BCDevice.h"
#include "engine/core/BCFileManager.h"
#include "engine/core/BCSmallFunction.h"
#include "engine/core/BCTime.h"
#include "engine/fs/bc_ntfs_mft_reader.h"

namespace {

constexpr unsigned kOemText = 3;
constexpr unsigned kSectorsPerClusterField = 0x0D;
constexpr unsigned kTotalSectors = 0x28;
// 2 MiB. Callers refuse a larger cluster as a sign that the sector or record is not NTFS.
constexpr unsigned long long kMaxNtfsClusterSize = 0x200000;

} // namespace

// Returns 0 for a byte that stands for no valid count, 0 itself included; both callers in this
// document treat that as a failed test.
unsigned BCCNTFS::SectorsPerCluster(unsigned char value)
{
    if (value <= 0x80)
        return std::has_single_bit(unsigned(value)) ? value : 0;
    // Clusters above 128 sectors are stored as a negative power of two.
    const unsigned shift = 256u - value;
    // 0xF4 gives a shift of 12, hence 4,096 sectors, or 2 MiB with 512-byte sectors. A shift of 32
    // or more is undefined for a 32-bit value, so it yields 0.
    return shift < 32 ? 1u << shift : 0;
}

bool BCCNTFS::AnalyzeDbr(IBDevice* device, unsigned int& clusterSize, unsigned long long& firstClusterOffset,
                         unsigned long long& volumeSize)
{
    std::vector<unsigned char> sector;
    if (!BCDevice::ReadBootSector(device, sector) || !BCDevice::IsBootSector(sector, kOemText, "NTFS"))
        return false;
    const unsigned long long sectorSize = sector.size();
    const unsigned perCluster = SectorsPerCluster(sector[kSectorsPerClusterField]);
    const unsigned long long cluster = sectorSize * perCluster;
    if (perCluster == 0 || cluster > kMaxNtfsClusterSize)
        return false;
    unsigned long long size = 0;
    if (!BCDevice::VolumeBytes(device, ReadLE64(&sector[kTotalSectors]), sectorSize, size))
        return false;
    // The results are written only after every test has passed, so a failed call leaves the
    // caller's values as they were.
    clusterSize = unsigned(cluster);
    firstClusterOffset = 0;
    volumeSize = size;
    return true;
}

namespace {

constexpr uint32_t kEndOfAttributes = 0xFFFFFFFFu;
constexpr unsigned kMftClusterField = 0x30;

// Record header.
constexpr unsigned kFirstAttribute = 0x14;
// Holds the true last two bytes of the record's first sector, which ChangeUpdateArray swaps back
// into place.
constexpr unsigned kUpdateSequenceEntry = 0x32;
// Keeps the reads of the first attribute's type and length within the first 520 bytes of the
// record, before any walk has checked them.
constexpr unsigned kMaxFirstAttribute = 512;

// Attribute types.
constexpr uint32_t kStandardInformation = 0x10;
constexpr uint32_t kAttributeList = 0x20;
constexpr uint32_t kFileName = 0x30;
constexpr uint32_t kData = 0x80;

// Attribute header.
constexpr unsigned kAttrLength = 4;
constexpr unsigned kAttrNonResident = 8;
constexpr unsigned kAttrNameLength = 9;
constexpr unsigned kAttrFlags = 0x0C;
constexpr unsigned kResidentLength = 0x10;
constexpr unsigned kResidentOffset = 0x14;
constexpr unsigned kResidentContent = 0x18;
constexpr unsigned kRunListOffset = 0x20;
constexpr unsigned kAllocatedSize = 0x28;
constexpr unsigned kDataSize = 0x30;
constexpr unsigned kResidentHeaderBytes = 0x18;
constexpr unsigned kNonResidentHeaderBytes = 0x40;

// File-name content.
constexpr unsigned kParentReference = 0;
constexpr unsigned kCreationTime = 8;
constexpr unsigned kModificationTime = 0x10;
constexpr unsigned kRealSize = 0x30;
constexpr unsigned kFileNameFlags = 0x38;
constexpr unsigned kFileNameLength = 0x40;
constexpr unsigned kFileNameText = 0x42;

// AnalyzeMFT masks the stored size of non-resident data with this.
constexpr uint64_t kLow48Bits = 0xFFFFFFFFFFFFull;
constexpr unsigned kMaxResidentData = 1024;
// An 8.3 name has at most 8 + 1 + 3 = 12 units; anything longer must be a long name.
constexpr unsigned kShortNameUnits = 12;

// A view into the record's bytes, valid as long as the record is. AttributeWalk hands one out only
// when its length covers the header for its kind, so the fixed header fields can be read without
// another check.
struct Attribute {
    const unsigned char* bytes;
    unsigned length;
    uint32_t type;
    bool nonResident;
    bool named;
};

// The limits at which an operation stops its walk.
struct WalkLimits {
    unsigned maxLength; // an attribute longer than this ends the walk
    unsigned stopAt;    // the walk ends when the next attribute would start here or later
};

// Walks a record's attributes in order. Beyond the caller's limits, an
// attribute that runs past the record or is too short for its own header
// marks the record damaged: its bytes are never read.
class AttributeWalk {
public:
    // The record must have BCMFTHead::kBytes readable bytes; the walk measures its bounds against
    // that size.
    AttributeWalk(const unsigned char* record, WalkLimits limits)
        : m_record(record), m_limits(limits), m_next(ReadLE16(record + kFirstAttribute))
    {
    }

    bool Next(Attribute& attribute)
    {
        if (m_done)
            return false;
        // The stop limit applies from the second attribute on; the first is looked at wherever the
        // record header puts it.
        if (!m_first && m_next >= m_limits.stopAt)
            return finish(false);
        m_first = false;
        const unsigned at = m_next;
        if (at + 4 > BCMFTHead::kBytes)
            return finish(true);
        const uint32_t type = ReadLE32(m_record + at);
        // The end mark is tested before a full header is required, because it may stand in the
        // record's last four bytes, where no header would fit.
        if (type == kEndOfAttributes)
            return finish(false);
        if (at + sizeof(BCCommonAttribHead) > BCMFTHead::kBytes)
            return finish(true);
        const unsigned char* bytes = m_record + at;
        const uint32_t length = ReadLE32(bytes + kAttrLength);
        // A length of 0 would keep the walk on the same spot for ever. This end does not count as
        // damage, so the attributes already delivered stay usable.
        if (length < 1 || length > m_limits.maxLength)
            return finish(false);
        const bool nonResident = bytes[kAttrNonResident] != 0;
        const unsigned header = nonResident ? kNonResidentHeaderBytes : kResidentHeaderBytes;
        // Subtracting from the record size avoids the overflow that at + length could have with a
        // length read from disk.
        if (length > BCMFTHead::kBytes - at || length < header)
            return finish(true);
        attribute = {bytes, length, type, nonResident, bytes[kAttrNameLength] != 0};
        m_next = at + length;
        return true;
    }

    // Has its final value once Next has returned false.
    bool Damaged() const { return m_damaged; }

private:
    bool finish(bool damaged)
    {
        m_done = true;
        m_damaged = damaged;
        return false;
    }

    const unsigned char* m_record;
    WalkLimits m_limits;
    unsigned m_next;
    bool m_first = true;
    bool m_done = false;
    bool m_damaged = false;
};

// Resident content, when it lies inside its attribute.
bool ResidentContent(const Attribute& attribute, const unsigned char*& content, unsigned& length)
{
    // The sum is formed in 64 bits: a size near 4 GiB plus an offset would wrap in 32 bits and
    // pass the test.
    const uint64_t offset = ReadLE16(attribute.bytes + kResidentOffset);
    const uint64_t size = ReadLE32(attribute.bytes + kResidentLength);
    if (offset + size > attribute.length)
        return false;
    content = attribute.bytes + offset;
    length = unsigned(size);
    return true;
}

// The run list of a non-resident attribute, bounded by the attribute's end.
BCRunList* DecodeRunList(const Attribute& attribute)
{
    // The run list has no length of its own, so what is left of the attribute becomes the bound
    // for decoding.
    const unsigned offset = ReadLE16(attribute.bytes + kRunListOffset);
    if (offset >= attribute.length)
        return nullptr;
    return BCCNTFS::AnalyzeRnListData(attribute.bytes + offset, attribute.length - offset);
}

BCRunList* ResidentRunList(const unsigned char* content, unsigned length)
{
    // The data begins with the length in two bytes and the content follows. Ten bytes of content
    // ask for 13 and fill 12 of them. RunListOf keeps the length at 4,095 or less, so neither
    // narrowing loses bits.
    BCRunList* node = BCRunList::MakeRunList(BRunListResident, (unsigned short)(length + 3));
    if (!node)
        return nullptr;
    const uint16_t stored = uint16_t(length);
    std::memcpy(node->data, &stored, sizeof stored);
    std::memcpy(node->data + 2, content, length);
    return node;
}

// GetRunList's step for the one attribute it wants; damaged is set when the
// attribute claims content beyond its own end.
BCRunList* RunListOf(const Attribute& attribute, bool& damaged)
{
    if (attribute.nonResident) {
        BCRunList* chain = DecodeRunList(attribute);
        // A missing chain alone is not damage: the list may simply be empty. Damage means that the
        // list's offset lies outside the attribute.
        damaged = chain == nullptr && ReadLE16(attribute.bytes + kRunListOffset) >= attribute.length;
        return chain;
    }
    if (attribute.named)
        return nullptr;
    const unsigned length = uint16_t(ReadLE32(attribute.bytes + kResidentLength));
    if (length < 1 || length > 4095)
        return nullptr;
    // The content is taken from right behind the 0x18-byte header. Named attributes were turned
    // away above, as their name may occupy that place.
    if (kResidentContent + length > attribute.length) {
        damaged = true;
        return nullptr;
    }
    return ResidentRunList(attribute.bytes + kResidentContent, length);
}

// Points into the record and owns nothing. ReadFileName fills it only when the fixed part and all
// the units fit.
struct FileName {
    const unsigned char* content;
    unsigned units;
};

// The file-name content (resident content, or whatever sits at the run-list
// offset of a non-resident one), when the header and the name fit.
bool ReadFileName(const Attribute& attribute, FileName& name)
{
    const unsigned char* content = nullptr;
    unsigned available = 0;
    if (attribute.nonResident) {
        const unsigned offset = ReadLE16(attribute.bytes + kRunListOffset);
        if (offset > attribute.length)
            return false;
        content = attribute.bytes + offset;
        available = attribute.length - offset;
    } else if (!ResidentContent(attribute, content, available)) {
        return false;
    }
    // The name length is at 0x40, so the fixed part must be there before that byte is read.
    if (available < kFileNameText)
        return false;
    const unsigned units = content[kFileNameLength];
    // A name of 12 units needs 66 + 24 = 90 bytes.
    if (kFileNameText + 2 * units > available)
        return false;
    name = {content, units};
    return true;
}

BString NameText(const FileName& name)
{
    // The units are read one by one as little-endian values, and the length is passed on because
    // the stored name has no terminator.
    std::u16string text(name.units, u'\0');
    for (unsigned i = 0; i < name.units; ++i)
        text[i] = char16_t(ReadLE16(name.content + kFileNameText + 2 * i));
    return BString(text.data(), int(text.size()));
}

unsigned long long UnixTime(const unsigned char* fileTime)
{
    unsigned long long seconds = 0;
    // A time that cannot be converted becomes 0.
    return BCTime::NtfsTimeToCTime(ReadLE64(fileTime), seconds) ? seconds : 0;
}

// The MFT's own record. Once the MFT has grown fragmented its file name moves
// to an extension record and an attribute list follows the standard
// information instead; the record still marks the volume.
bool IsMftRecordZero(const unsigned char* bytes)
{
    if (ReadLE32(bytes + BCMFTHead::kNumberOffset) != 0)
        return false;
    // The usual layout, with the file name right behind the standard information, is settled here;
    // what follows handles the attribute list in that place.
    if (BCCNTFS::CheckMFT(reinterpret_cast<const BCMFTHead*>(bytes)))
        return true;
    const unsigned first = ReadLE16(bytes + kFirstAttribute);
    if (ReadLE32(bytes) != BCMFTHead::kSignature || first > kMaxFirstAttribute ||
        ReadLE32(bytes + first) != kStandardInformation)
        return false;
    // The length comes from disk and may be close to 4 GiB, so the position is computed in 64 bits
    // and checked before it is used.
    const uint64_t second = uint64_t(first) + ReadLE32(bytes + first + kAttrLength);
    return second + 4 <= BCMFTHead::kBytes && ReadLE32(bytes + second) == kAttributeList;
}

// Reads two sectors at `offset` and tests them as the MFT's own record.
bool HoldsMftRecordZero(IBDevice* device, unsigned long long offset, unsigned sectorSize)
{
    // The buffer has at least one record's size, since the test may read up to the record's end
    // even where two sectors are shorter.
    std::vector<unsigned char> record(std::max<size_t>(2 * size_t(sectorSize), BCMFTHead::kBytes), 0);
    return device->Read(offset, record.data(), 2 * sectorSize, true) && IsMftRecordZero(record.data());
}

constexpr unsigned kLowestVcn = 0x10;
constexpr unsigned kListEntryHeader = 0x1A;
// Limits how much is read and held in memory when a damaged record states a huge list.
constexpr unsigned kMaxAttributeList = 256 * 1024;

// The attribute list's bytes, resident or not.
bool ReadAttributeList(IBDevice* device, const Attribute& attribute, unsigned clusterSize,
                       unsigned long long clusterBase, std::vector<unsigned char>& list)
{
    if (!attribute.nonResident) {
        const unsigned char* content = nullptr;
        unsigned length = 0;
        if (!ResidentContent(attribute, content, length))
            return false;
        list.assign(content, content + length);
        return true;
    }
    // For a non-resident list, the caller must pass a cluster size other than 0 and the device
    // offset of cluster 0.
    const uint64_t size = ReadLE64(attribute.bytes + kDataSize);
    BCRunList* chain = DecodeRunList(attribute);
    if (!chain || size > kMaxAttributeList) {
        BCRunList::FreeAllNode(chain);
        return false;
    }
    list.clear();
    std::vector<unsigned char> cluster(clusterSize);
    bool read = true;
    // Whole clusters are read until the size is reached, and the excess is cut off below. A list
    // of 5,000 bytes in 4,096-byte clusters reads 8,192 bytes and keeps 5,000.
    for (const BCRunList* run = chain; read && run && list.size() < size; run = run->next) {
        for (uint64_t c = 0; read && c < run->ClusterCount() && list.size() < size; ++c) {
            const unsigned long long at = clusterBase + (run->StartCluster() + c) * clusterSize;
            read = device->Read(at, cluster.data(), clusterSize, true);
            list.insert(list.end(), cluster.begin(), cluster.end());
        }
    }
    BCRunList::FreeAllNode(chain);
    // Runs that end before the stated size make the list unusable, as its last entries would be
    // missing.
    if (!read || list.size() < size)
        return false;
    list.resize(size);
    return true;
}

// Byte offset on the device of MFT byte `position`, through the MFT's runs.
bool MftPositionToOffset(const BCRunList* chain, unsigned clusterSize, unsigned long long clusterBase,
                         unsigned long long position, unsigned long long& offset)
{
    // Take 4,096-byte clusters and runs of 10 clusters at 100 and 20 at 500. Position 50,000 is
    // byte 848 of cluster 12, which is the third cluster of the second run, so the result is
    // clusterBase + 502 * 4,096 + 848.
    const unsigned long long wanted = position / clusterSize;
    unsigned long long vcn = 0;
    for (const BCRunList* run = chain; run; run = run->next) {
        if (wanted < vcn + run->ClusterCount()) {
            // AnalyzeRnListData gives a run without an offset field the start 0. Such a run has no
            // place on the device.
            if (run->StartCluster() == 0)
                return false;
            offset = clusterBase + (run->StartCluster() + wanted - vcn) * clusterSize + position % clusterSize;
            return true;
        }
        vcn += run->ClusterCount();
    }
    return false;
}

// The runs of the unnamed data attribute that starts at `vcn` in an
// extension record.
BCRunList* ExtensionDataRuns(BCMFTHead* record, uint64_t vcn)
{
    // Only the signature is tested, because CheckMFT wants standard information and a file name,
    // which an extension record need not have.
    if (ReadLE32(record->bytes) != BCMFTHead::kSignature)
        return nullptr;
    AttributeWalk walk(record->bytes, {BCMFTHead::kBytes, BCMFTHead::kBytes});
    Attribute attribute;
    while (walk.Next(attribute)) {
        // The lowest VCN must equal the one in the attribute list's entry, so that the runs
        // continue the chain at the right place.
        if (attribute.type == kData && attribute.nonResident && !attribute.named &&
            ReadLE64(attribute.bytes + kLowestVcn) == vcn)
            return DecodeRunList(attribute);
    }
    return nullptr;
}

// The raw scan asks this of every sector that is not a record, so it answers
// without copying.
bool IsNtfsBootSector(const unsigned char* sector)
{
    // The mark is looked for at 510 whatever the sector size, so the caller must supply at least
    // 512 bytes.
    if (sector[510] != 0x55 || sector[511] != 0xAA)
        return false;
    static const char kOem[] = "NTFS";
    for (unsigned i = 0; i < 4; ++i) {
        // The sector's letters are raised to upper case first, so a lower-case name passes too.
        if (std::toupper(sector[kOemText + i]) != kOem[i])
            return false;
    }
    return true;
}

uint64_t FirstStartCluster(const BFileInfor* node)
{
    // 0 means that no position is known: no node, no runs, or data held in the record itself.
    return node && node->runList && node->runList->type == BRunListNormal ? node->runList->StartCluster() : 0;
}

} // namespace

void CopyNumber(uint64_t& out, const unsigned char* bytes, int n)
{
    out = 0;
    // The lowest byte comes first: 34 12 gives 0x1234. Bytes past the eighth are ignored and a
    // count of 0 gives 0.
    for (int i = 0; i < n && i < 8; ++i)
        out |= uint64_t(bytes[i]) << (8 * i);
}

void CopyNumber(int64_t& out, const unsigned char* bytes, int n)
{
    uint64_t value = 0;
    CopyNumber(value, bytes, n);
    // Extends the sign of a short number: the single byte F0 becomes -16. Eight bytes already fill
    // the value, and a shift by 64 would be undefined.
    if (n > 0 && n < 8 && (bytes[n - 1] & 0x80))
        value |= ~0ull << (8 * n);
    out = int64_t(value);
}

bool BCCNTFS::StrictAnalyzeDbr(IBDevice* device, unsigned long long offset, const unsigned char* sector, int,
                               BVolumeBrief& brief)
{
    if (!device || !sector)
        return false;
    const unsigned sectorSize = device->GetSectorSize();
    // The boot sector test reads bytes 510 and 511.
    if (sectorSize < 512)
        return false;
    if (!IsNtfsBootSector(sector))
        return false;
    const unsigned perCluster = SectorsPerCluster(sector[kSectorsPerClusterField]);
    unsigned long long clusterSize = 0, volumeSize = 0, mftOffset = 0;
    if (perCluster == 0 || !Multiply(sectorSize, perCluster, clusterSize) || clusterSize > kMaxNtfsClusterSize ||
        !Multiply(sectorSize, ReadLE64(sector + kTotalSectors), volumeSize) || volumeSize == 0 ||
        !Multiply(ReadLE64(sector + kMftClusterField), clusterSize, mftOffset))
        return false;

    // The same sector content may be the volume's first sector or its backup, so both positions
    // are tried. The MFT's own record decides, as it lies at a fixed distance from the volume's
    // start.
    unsigned long long start = offset, end = 0, probe = 0;
    if (Add(offset, mftOffset, probe) && HoldsMftRecordZero(device, probe, sectorSize)) {
        if (!Add(offset, volumeSize, end))
            return false;
    } else {
        // A backup copy sits in the volume's last sector, one volume size on.
        if (offset < volumeSize)
            return false;
        // A backup at 105,905,664 that states 204,799 sectors of 512 bytes belongs to a volume of
        // 104,857,088 bytes starting at 1,048,576.
        start = offset - volumeSize;
        if (!Add(start, mftOffset, probe) || !HoldsMftRecordZero(device, probe, sectorSize))
            return false;
        // The volume size leaves out the backup sector, so the end is the backup's own offset.
        // This equals start + volumeSize, as in the first case.
        end = offset;
    }
    brief = BVolumeBrief{};
    brief.device = nullptr;
    brief.size = volumeSize;
    brief.start = start;
    brief.end = end;
    brief.firstClusterOffset = 0;
    brief.clusterSize = unsigned(clusterSize);
    brief.fileSystemType = BFsNTFS;
    return true;
}

// Accepts a record whose first attribute is standard information and whose second is a file name.
// The attributes behind these two are not looked at.
bool BCCNTFS::CheckMFT(const BCMFTHead* record)
{
    if (!record)
        return false;
    const unsigned char* bytes = record->bytes;
    if (ReadLE32(bytes) != BCMFTHead::kSignature)
        return false;
    const unsigned first = ReadLE16(bytes + kFirstAttribute);
    if (first > kMaxFirstAttribute || ReadLE32(bytes + first) != kStandardInformation)
        return false;
    // With the first attribute at 0x38 and 0x60 bytes long, the second is expected at 0x98.
    const uint64_t second = uint64_t(first) + ReadLE32(bytes + first + kAttrLength);
    return second + 4 <= BCMFTHead::kBytes && ReadLE32(bytes + second) == kFileName;
}

// The position is the end of the sector within the record: 512 exchanges bytes 510 and 511. Being
// a swap, a second call undoes the first, so it must run once for each read.
void BCCNTFS::ChangeUpdateArray(BCMFTHead* record, unsigned position)
{
    if (!record || position < 2)
        return;
    unsigned char* bytes = record->bytes;
    std::swap(bytes[position - 2], bytes[kUpdateSequenceEntry]);
    std::swap(bytes[position - 1], bytes[kUpdateSequenceEntry + 1]);
}

unsigned char* BCCNTFS::GetAttributeDataPoint(BCCommonAttribHead* attribute, unsigned& length)
{
    if (!attribute)
        return nullptr;
    unsigned char* bytes = attribute->bytes;
    // The length is the attribute's own statement. The caller must have made sure that this many
    // bytes are really there.
    const unsigned total = ReadLE32(bytes + kAttrLength);
    if (bytes[kAttrNonResident]) {
        const unsigned offset = ReadLE16(bytes + kRunListOffset);
        if (total < kNonResidentHeaderBytes || offset > total)
            return nullptr;
        // For a non-resident attribute the result is the run list and whatever follows it, not the
        // file's data.
        length = total - offset;
        return bytes + offset;
    }
    const uint64_t offset = ReadLE16(bytes + kResidentOffset);
    const uint64_t size = ReadLE32(bytes + kResidentLength);
    if (total < kResidentHeaderBytes || offset + size > total)
        return nullptr;
    length = unsigned(size);
    return bytes + offset;
}

// Decodes runs until a zero byte or the bound. 21 18 34 56 11 08 F0 00 gives 24 clusters at
// 0x5634, then 8 at 0x5624. Returns null for an empty list or one that breaks off, otherwise a
// chain the caller must free.
BCRunList* BCCNTFS::AnalyzeRnListData(const unsigned char* bytes, unsigned bound)
{
    if (!bytes || bound == 0 || bytes[0] == 0)
        return nullptr;
    BCRunList* first = nullptr;
    BCRunList* last = nullptr;
    uint64_t running = 0;
    unsigned consumed = 0;
    for (;;) {
        const unsigned header = bytes[consumed];
        // The low half of the header is the size of the cluster count, the high half the size of
        // the offset that follows it.
        const unsigned countBytes = header & 0x0F;
        const unsigned offsetBytes = header >> 4;
        // A run whose fields reach past the list makes the whole list unusable.
        if (uint64_t(consumed) + 1 + countBytes + offsetBytes > bound) {
            BCRunList::FreeAllNode(first);
            return nullptr;
        }
        BCRunList* node = BCRunList::MakeRunList(BRunListNormal, 16);
        if (!node) {
            BCRunList::FreeAllNode(first);
            return nullptr;
        }
        uint64_t count = 0;
        CopyNumber(count, bytes + consumed + 1, int(countBytes));
        uint64_t start = 0;
        // A run without an offset field is a hole: it keeps start 0 and leaves the running
        // position alone, so the next offset still counts from the last real run.
        if (offsetBytes > 0) {
            int64_t delta = 0;
            CopyNumber(delta, bytes + consumed + 1 + countBytes, int(offsetBytes));
            // Offsets are signed and relative to the previous one. Unsigned addition wraps, which
            // makes a negative offset step back.
            running += uint64_t(delta);
            start = running;
        }
        node->SetExtent(start, count);
        (last ? last->next : first) = node;
        last = node;
        consumed += 1 + countBytes + offsetBytes;
        // The bound is tested before the byte is read, so a list that fills its space without a
        // closing zero is accepted.
        if (consumed >= bound || bytes[consumed] == 0)
            return first;
    }
}

bool BCCNTFS::GetRunList(BCMFTHead* record, unsigned type, uint8_t index, BCRunList** out, uint8_t& count,
                         bool& lastNamed, unsigned long long)
{
    // The count and lastNamed describe the attributes seen even when the call fails; the chain is
    // handed out only on success.
    count = 0;
    lastNamed = false;
    if (!record || !out)
        return false;
    BCRunList* chain = nullptr;
    bool damaged = false;
    unsigned seen = 0;
    AttributeWalk walk(record->bytes, {BCMFTHead::kBytes, BCMFTHead::kBytes});
    Attribute attribute;
    while (walk.Next(attribute)) {
        if (attribute.type != type)
            continue;
        // The index counts attributes of the wanted type from 0, named ones included. The walk
        // goes on after the match, because the count covers the whole record and damage further on
        // must still be noticed.
        if (seen == index)
            chain = RunListOf(attribute, damaged);
        ++seen;
        lastNamed = attribute.named;
    }
    count = uint8_t(seen);
    // Damage anywhere in the record also discards a chain that was decoded before it.
    if (walk.Damaged() || damaged || !chain) {
        BCRunList::FreeAllNode(chain);
        return false;
    }
    *out = chain;
    return true;
}

bool BCCNTFS::GetClusterSize(BCMFTHead* record, unsigned& clusterSize)
{
    if (!record)
        return false;
    AttributeWalk walk(record->bytes, {BCMFTHead::kBytes, BCMFTHead::kBytes});
    Attribute attribute;
    while (walk.Next(attribute)) {
        if (attribute.type != kData || !attribute.nonResident)
            continue;
        BCRunList* chain = DecodeRunList(attribute);
        const uint64_t clusters = chain ? chain->GetNormalRunListClusterCount() : 0;
        BCRunList::FreeAllNode(chain);
        const uint64_t allocated = ReadLE64(attribute.bytes + kAllocatedSize);
        if (clusters == 0 || allocated == 0)
            continue;
        // The record does not store the cluster size, so it is derived: 262,144 allocated bytes
        // over 64 clusters give 4,096.
        const uint64_t size = allocated / clusters;
        if (size == 0 || size > kMaxNtfsClusterSize)
            return false;
        clusterSize = unsigned(size);
        return true;
    }
    return false;
}

// Of PROGRA~1 and "Program Files" the second wins, having more than 12 units. When neither is
// longer than that, the first is kept unless it contains a tilde. An empty name loses to the
// other.
BString BCCNTFS::SelectLongName(BString first, BString second)
{
    const bool firstWins =
        !first.IsEmpty() && (second.IsEmpty() || first.Length() > kShortNameUnits ||
                             (second.Length() <= kShortNameUnits && first.IndexOf(u'~') == BString::npos));
    return firstWins ? first : second;
}

uint32_t BCCNTFS::GetFileState(uint16_t recordFlags)
{
    // Bit 0 marks a record in use and bit 1 a folder, so 0 and 2 are the deleted forms.
    switch (recordFlags) {
    case 0:
        return BFileAttrFile | BFileAttrDeleted;
    case 1:
        return BFileAttrLive;
    case 2:
        return BFileAttrFolder | BFileAttrDeleted;
    case 3:
        return BFileAttrFolder;
    default:
        return BFileAttrFile;
    }
}

uint32_t BCCNTFS::GetFileAttribute(uint32_t fileNameFlags)
{
    // These are the Windows file attribute bits; the others are dropped.
    uint32_t bits = 0;
    if (fileNameFlags & 0x0800)
        bits |= BFileAttrCompressed;
    if (fileNameFlags & 0x4000)
        bits |= BFileAttrEncrypted;
    if (fileNameFlags & 0x0200)
        bits |= BFileAttrSparse;
    return bits;
}

// A true result does not promise a node: a record without a usable name returns true with *out
// null, so callers test both. A node that is handed out belongs to the caller.
bool BCCNTFS::AnalyzeMFT(BCMFTHead* record, BFileInfor** out, unsigned long long)
{
    if (!record || !out)
        return false;
    *out = nullptr;
    if (!CheckMFT(record))
        return false;
    const unsigned char* bytes = record->bytes;
    // The holder frees the node on the early returns below, until release() passes it on.
    BReadSnapshot node(BFileInfor::MakeFileInfor());
    if (!node)
        return false;
    node->attributes = GetFileState(ReadLE16(bytes + BCMFTHead::kFlagsOffset));
    node->id = ReadLE32(bytes + BCMFTHead::kNumberOffset);
    // A folder inherits the compressed, encrypted or sparse flag of the folder
    // it was made in; the bits are about file data, and would make the folder
    // count as a file that has no data.
    const bool folder = BFileInfor::IsDirectory(node.get());

    BString names[2];
    unsigned nameCount = 0;
    uint64_t dataSize = 0;
    int dataIndex = -1; // the unnamed data stream among the record's data attributes
    unsigned dataSeen = 0;
    // This walk is stricter than the others here: an attribute as long as the record ends it, and
    // so does a next start at 1010 or later.
    AttributeWalk walk(bytes, {BCMFTHead::kBytes - 1, 1010});
    Attribute attribute;
    while (walk.Next(attribute)) {
        if (attribute.type == kFileName) {
            FileName name;
            if (!ReadFileName(attribute, name))
                return false;
            if (name.units == 0)
                continue;
            // Times, parent and flags come from the first name. The parent is the low half of the
            // 64-bit reference, which leaves out the sequence number in its top 16 bits. The size
            // is provisional, as the data attribute may replace it.
            if (nameCount == 0) {
                node->createdTime = UnixTime(name.content + kCreationTime);
                node->modifiedTime = UnixTime(name.content + kModificationTime);
                node->parentId = ReadLE32(name.content + kParentReference);
                node->size = ReadLE64(name.content + kRealSize);
                if (!folder)
                    node->attributes |= GetFileAttribute(ReadLE32(name.content + kFileNameFlags));
            }
            // Two names are enough for a long name and its short form; further ones are ignored.
            if (nameCount < 2)
                names[nameCount++] = NameText(name);
        } else if (attribute.type == kData) {
            // Named streams are counted too, because GetRunList counts them. With a named stream
            // first and the unnamed one second, dataIndex is 1.
            const unsigned index = dataSeen++;
            if (attribute.named || dataIndex >= 0)
                continue;
            dataIndex = int(index);
            if (attribute.nonResident) {
                const uint16_t flags = ReadLE16(attribute.bytes + kAttrFlags);
                if ((flags & 0x0001) && !folder)
                    node->attributes |= BFileAttrCompressed;
                if ((flags & 0x4000) && !folder)
                    node->attributes |= BFileAttrEncrypted;
                dataSize = ReadLE64(attribute.bytes + kDataSize) & kLow48Bits;
            } else {
                const unsigned char* content = nullptr;
                unsigned length = 0;
                if (!ResidentContent(attribute, content, length) || length >= kMaxResidentData)
                    return false;
                dataSize = length;
            }
        }
    }
    if (walk.Damaged())
        return false;
    if (nameCount == 0)
        return true;
    // The size in the file name stays in use when no unnamed data attribute gave one.
    if (dataSize != 0)
        node->size = dataSize;
    if (BFileInfor::IsFile(node.get()) && dataIndex >= 0) {
        uint8_t count = 0;
        bool lastNamed = false;
        // The result is not needed: on failure runList stays null, and the test below deals with
        // that.
        GetRunList(record, kData, uint8_t(dataIndex), &node->runList, count, lastNamed);
    }
    node->name = SelectLongName(names[0], names[1]);
    // A folder without runs is kept with size 0, while a file without runs yields no node, and
    // neither does an entry that has runs but no size.
    if (!node->runList) {
        node->size = 0;
        if (BFileInfor::IsFile(node.get()))
            return false;
    } else if (node->size == 0) {
        return false;
    }
    *out = node.release();
    return true;
}

namespace {

// Whether MFT record 0, describing the MFT at `mftCluster`, lies at `at`.
bool HoldsMftRecordZero(IBDevice* device, unsigned long long at, uint64_t mftCluster)
{
    // The 64-bit last argument selects this overload. A plain unsigned would pick the earlier
    // function, which takes a sector size and does not compare clusters.
    std::vector<unsigned char> bytes(std::max<size_t>(2 * size_t(device->GetSectorSize()), BCMFTHead::kBytes), 0);
    if (!device->Read(at, bytes.data(), unsigned(bytes.size()), true))
        return false;
    auto* record = reinterpret_cast<BCMFTHead*>(bytes.data());
    BFileInfor* node = nullptr;
    if (!BCCNTFS::CheckMFT(record) || !BCCNTFS::AnalyzeMFT(record, &node) || !node)
        return false;
    const BReadSnapshot held(node);
    // The first cluster must match as well, so that record 0 of another volume's MFT is not taken
    // for the other copy.
    return node->id == 0 && FirstStartCluster(node) == mftCluster;
}

// Records 0 and 1 give the clusters of the MFT and of its mirror: the MFT at
// `offset` has its mirror that far from it, and a mirror its MFT. Five
// records are a mirror only when its MFT is found and no mirror of them is.
bool IsMirrorOfLargeClusters(IBDevice* device, unsigned long long offset, unsigned clusterSize,
                             const BFileInfor* mftRecord, const BFileInfor* mirrorRecord)
{
    const uint64_t mftCluster = FirstStartCluster(mftRecord);
    const uint64_t mirrorCluster = FirstStartCluster(mirrorRecord);
    unsigned long long mftAt = 0, mirrorAt = 0;
    // Four records fill a cluster of 4,096 bytes, so up to that size a mirror holds no fifth
    // record and five in a row are the MFT.
    if (clusterSize <= 4096 || mftCluster == 0 || mirrorCluster == 0 || mftCluster == mirrorCluster ||
        !Multiply(mftCluster, clusterSize, mftAt) || !Multiply(mirrorCluster, clusterSize, mirrorAt))
        return false;
    // Where the copy at `to` lies when the one at `from` lies at `offset`.
    const auto moved = [offset](unsigned long long from, unsigned long long to, unsigned long long& out) {
        if (to >= from)
            return Add(offset, to - from, out);
        if (offset < from - to)
            return false;
        out = offset - (from - to);
        return true;
    };
    // With 8,192-byte clusters, the MFT at cluster 100 and the mirror at 2, the two lie 802,816
    // bytes apart. The mirror is looked for that far before the offset, and the MFT that far
    // behind it.
    unsigned long long mirrorIfMft = 0, mftIfMirror = 0;
    // A copy where the MFT would have its mirror settles the question, so this is tested first.
    if (moved(mftAt, mirrorAt, mirrorIfMft) && HoldsMftRecordZero(device, mirrorIfMft, mftCluster))
        return false;
    return moved(mirrorAt, mftAt, mftIfMirror) && HoldsMftRecordZero(device, mftIfMirror, mftCluster);
}

} // namespace

bool BCCNTFS::GetClusterInfor(IBDevice* device, unsigned long long offset, unsigned& clusterSize,
                              unsigned long long& volumeStart, bool& fromMirror)
{
    if (!device)
        return false;
    const unsigned sectorSize = device->GetSectorSize();
    if (sectorSize < 512)
        return false;
    constexpr unsigned kRecordsTested = 5;
    // Ten sectors of 512 bytes hold the five records; the buffer never falls below five records'
    // size.
    std::vector<unsigned char> area(std::max<size_t>(10 * size_t(sectorSize), kRecordsTested * BCMFTHead::kBytes), 0);
    if (!device->Read(offset, area.data(), 10 * sectorSize, true))
        return false;

    BReadSnapshot nodes[2];
    unsigned valid = 0;
    for (; valid < kRecordsTested; ++valid) {
        auto* record = reinterpret_cast<BCMFTHead*>(area.data() + valid * BCMFTHead::kBytes);
        if (!CheckMFT(record))
            break;
        // Records 0 and 1 must carry their own numbers, which shows that the offset is the start
        // of the table and not some place inside it. Both nodes are needed later, as either may
        // give the position.
        if (valid < 2) {
            BFileInfor* node = nullptr;
            if (!AnalyzeMFT(record, &node) || !node)
                return false;
            nodes[valid].reset(node);
            if (node->id != valid)
                return false;
        }
    }
    // Five good records point to the MFT, or to a mirror with large clusters; four point to a
    // mirror. Fewer are no evidence.
    if (valid != kRecordsTested && valid != kRecordsTested - 1)
        return false;
    auto* mftRecord = reinterpret_cast<BCMFTHead*>(area.data());
    unsigned size = 0;
    if (!nodes[0]->runList || nodes[0]->runList->GetNormalRunListClusterCount() == 0 ||
        !GetClusterSize(mftRecord, size))
        return false;
    // The MFT's first records say where the MFT lies; the mirror's own record
    // (record 1) says where the mirror lies. A mirror holds four records, or
    // one whole cluster of them where a cluster holds more: five records there
    // are told from the MFT by where the other copy lies.
    const bool mirror = valid == kRecordsTested - 1 ||
                        IsMirrorOfLargeClusters(device, offset, size, nodes[0].get(), nodes[1].get());
    const BFileInfor* locator = mirror ? nodes[1].get() : nodes[0].get();
    if (!locator->runList || locator->runList->type != BRunListNormal)
        return false;
    unsigned long long distance = 0;
    // With 4,096-byte clusters and the MFT at cluster 786,432, records found at 3,222,274,048 lie
    // 3,221,225,472 bytes into the volume, which therefore starts at 1,048,576. A distance beyond
    // the offset would put the start before the device.
    if (!Multiply(size, FirstStartCluster(locator), distance) || distance > offset)
        return false;
    clusterSize = size;
    volumeStart = offset - distance;
    fromMirror = mirror;
    return true;
}

// Adds to the chain in place, and the new runs are freed along with it. Each way out leaves a
// well-formed chain, at worst without the later runs. clusterBase is the device offset of cluster
// 0.
void BCCNTFS::AppendMftExtensionRuns(IBDevice* device, BCMFTHead* mftRecord, unsigned clusterSize,
                                     unsigned long long clusterBase, BCRunList* chain)
{
    if (!device || !mftRecord || !chain || chain->type != BRunListNormal || clusterSize == 0)
        return;
    const unsigned sectorSize = device->GetSectorSize();
    // Two sectors are read for each record, so together they must cover one.
    if (sectorSize < BCMFTHead::kBytes / 2)
        return;
    std::vector<unsigned char> list;
    AttributeWalk walk(mftRecord->bytes, {BCMFTHead::kBytes, BCMFTHead::kBytes});
    Attribute attribute;
    bool found = false;
    // The loop stops at the first attribute list and leaves it in `attribute` for the read below.
    while (!found && walk.Next(attribute))
        found = attribute.type == kAttributeList;
    if (!found || !ReadAttributeList(device, attribute, clusterSize, clusterBase, list))
        return;

    BCRunList* last = chain;
    while (last->next)
        last = last->next;
    std::vector<unsigned char> buffer(std::max<size_t>(2 * size_t(sectorSize), BCMFTHead::kBytes));
    auto* record = reinterpret_cast<BCMFTHead*>(buffer.data());
    for (size_t at = 0; at + kListEntryHeader <= list.size();) {
        const unsigned char* entry = list.data() + at;
        const unsigned length = ReadLE16(entry + 4);
        // An entry shorter than its header is refused; a length of 0 would also keep the loop from
        // advancing.
        if (length < kListEntryHeader || at + length > list.size())
            return;
        at += length;
        const uint64_t vcn = ReadLE64(entry + 8);
        // Skips other types and named streams. The part at VCN 0 is skipped because its runs are
        // in the chain already.
        if (ReadLE32(entry) != kData || entry[6] != 0 || vcn == 0)
            continue;
        // Extents are appended only in order, each where the last one ended.
        if (vcn != chain->GetNormalRunListClusterCount())
            return;
        uint64_t number = 0;
        // The reference has the record number in its low six bytes and a sequence number in the
        // two above.
        CopyNumber(number, entry + 0x10, 6);
        unsigned long long offset = 0;
        // The division keeps number * kBytes from overflowing. The record is looked up through the
        // chain as it stands, so runs appended in an earlier round can lead to the records of
        // later ones.
        if (number > ~0ull / BCMFTHead::kBytes ||
            !MftPositionToOffset(chain, clusterSize, clusterBase, number * BCMFTHead::kBytes, offset) ||
            !device->Read(offset, buffer.data(), 2 * sectorSize, true))
            return;
        // The sector's true ending must be back in place before the attributes are read, since a
        // run list may lie across it.
        ChangeUpdateArray(record, sectorSize);
        BCRunList* runs = ExtensionDataRuns(record, vcn);
        if (!runs)
            return;
        last->next = runs;
        // ExtensionDataRuns may return several runs, so the end is looked up again before the next
        // round appends to it.
        while (last->next)
            last = last->next;
    }
}
