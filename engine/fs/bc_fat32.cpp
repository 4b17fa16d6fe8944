/*
 * Turns raw FAT structures into volume briefs, catalogue nodes and allocation maps. AnalyzeDirItem
 * goes through a stretch of directory entries, drops the implausible ones and hands the first
 * wanted one to MakeNode, which joins its long name and gives a file one extent. A CRepairHighPart
 * shared between calls remembers clusters met lately and guesses the upper half of a cluster
 * number that deletion wiped, so entries should reach it in directory order. GetFatLayout,
 * LoadAllocationMap and TakeFreeClusters work in that order: they locate the FAT, note the
 * clusters in use and spread a file over free ones.
 */
#include "engine/fs/bc_fat32.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "engine/core/BCBitmap.h"
#include "engine/core/BCDevice.h"
#include "engine/core/BCFileManager.h"
#include "engine/core/BCSmallFunction.h"
#include "engine/core/BCTime.h"
#include "engine/fs/bc_fat16.h"

namespace {

constexpr unsigned kMaxLongName = 255;
// The long-name entries of one name, and the volume label before them.
constexpr unsigned kMaxSkipped = kFatMaxLongNameEntries + 1;
// Implausible entries tolerated in a row; the fourth ends the parsing.
constexpr unsigned kMaxBad = 3;
constexpr unsigned kEndOfChain = 0x0FFFFFFF;
// Entries handled at a time: 1 MiB of a FAT32 table or 512 KiB of a FAT16 one. Being a multiple of
// 8, a full block ends on a whole byte of the bitmap.
constexpr unsigned kMapBlockEntries = 1u << 18;

bool IsDotName(const unsigned char* entry, unsigned dots)
{
    for (unsigned i = 0; i < 11; ++i) {
        if (entry[i] != (i < dots ? '.' : ' '))
            return false;
    }
    return true;
}

// Bits 5 to 8 hold the month and bits 0 to 4 the day, both counted from 1, so a zero in either is
// no date.
bool DateValid(uint16_t date) { return ((date >> 5) & 0x0F) != 0 && (date & 0x1F) != 0; }

// Creation and last-access stamps are optional in FAT: 0 means not recorded,
// and many cameras and small embedded writers leave them so.
bool OptionalDateValid(uint16_t date) { return date == 0 || DateValid(date); }

// Seconds are stored in steps of two, so 29 stands for 58. Zero is midnight and valid.
bool TimeValid(uint16_t time) { return (time >> 11) < 24 && ((time >> 5) & 0x3F) < 60 && (time & 0x1F) < 30; }

// mkfs.fat stamps the volume label with creation and access times as well;
// other formatters leave those bytes zero.
bool LabelTimesPlausible(const ShortItem& entry)
{
    // Bytes 12 to 19 span the case byte, the creation stamps and the access date.
    bool zero = true;
    for (unsigned i = 12; i < 20; ++i)
        zero = zero && entry.raw[i] == 0;
    return zero || (TimeValid(entry.CreationTime()) && OptionalDateValid(entry.CreationDate()) &&
                    OptionalDateValid(entry.AccessDate()));
}

// Byte 12 holds only the lower-case flags of the name (0x08) and extension
// (0x10), which differ between entries named in different cases.
bool SameCaseByteKind(unsigned char a, unsigned char b)
{
    constexpr unsigned char kCaseFlags = 0x18;
    return a == b || ((a & ~kCaseFlags) == 0 && (b & ~kCaseFlags) == 0);
}

unsigned long long UnixDate(uint16_t date)
{
    unsigned long long out = 0;
    if (date == 0)
        return out;
    // The year counts from 1980 in the upper seven bits: 0x5821 gives 44, 1 and 1, which is 1
    // January 2024.
    BCTime::MakeCTime(1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F, out);
    return out;
}

// Up to the first space; ASCII letters in lower case when the entry's case
// byte says the name was written so (an 8.3 name all in lower case gets no
// long name, only this flag).
BString ShortNamePart(const unsigned char* bytes, unsigned count, bool lower, bool keepFirst)
{
    char part[8];
    unsigned n = 0;
    for (; n < count && bytes[n] != ' '; ++n) {
        const bool fold = lower && !(keepFirst && n == 0) && bytes[n] >= 'A' && bytes[n] <= 'Z';
        part[n] = char(fold ? bytes[n] + ('a' - 'A') : bytes[n]);
    }
    return BString(part, int(n));
}

} // namespace

bool BCFAT32::AnalyzeDbr(IBDevice* device, unsigned int& clusterSize, unsigned long long& firstClusterOffset,
                         unsigned long long& volumeSize)
{
    std::vector<unsigned char> sector;
    if (!BCDevice::ReadBootSector(device, sector) ||
        BCFAT16::TypeByClusterCount(sector.data(), int(sector.size()), unsigned(sector.size())) != BFsFAT32)
        return false;
    // The root entry count is 0 because a FAT32 root folder lies in ordinary clusters and takes no
    // room before the data area.
    return BCFAT16::AnalyzeGeometry(device, sector, ReadLE32(&sector[kFat32SectorsPerFat]), 0, clusterSize,
                                    firstClusterOffset, volumeSize);
}

uint16_t ShortItem::CreationTime() const { return ReadLE16(raw + 0x0E); }
uint16_t ShortItem::CreationDate() const { return ReadLE16(raw + 0x10); }
uint16_t ShortItem::AccessDate() const { return ReadLE16(raw + 0x12); }
uint16_t ShortItem::WriteTime() const { return ReadLE16(raw + 0x16); }
uint16_t ShortItem::WriteDate() const { return ReadLE16(raw + 0x18); }
// The two halves of the number lie apart in the entry, the lower at 0x1A and the upper at 0x14.
uint32_t ShortItem::FirstCluster() const { return MakeBint32(ReadLE16(raw + 0x1A), ReadLE16(raw + 0x14)); }
uint32_t ShortItem::FileSize() const { return ReadLE32(raw + 0x1C); }
uint16_t LongItem::FirstCluster() const { return ReadLE16(raw + 0x1A); }

bool BCFAT32::StrictAnalyzeDbr(IBDevice* device, unsigned long long offset, unsigned char* sector, int length,
                               BVolumeBrief& brief)
{
    if (!device || !sector || !BCFAT16::IsFatBootSector(sector, length, kFat32FileSystemText, "FAT32") ||
        unsigned(length) != device->GetSectorSize() ||
        BCFAT16::TypeByClusterCount(sector, length, unsigned(length)) != BFsFAT32)
        return false;
    const unsigned sectorSize = unsigned(length);
    const unsigned long long backupOffset = (unsigned long long)ReadLE16(sector + kFat32BackupBootSector) * sectorSize;
    std::vector<unsigned char> backup(sectorSize);
    const unsigned long long spf = ReadLE32(sector + kFat32SectorsPerFat);
    // A boot sector at the backup distance shows that the given one is the volume's first. With
    // the backup in sector 6 of 512 bytes, a sector found at 1048576 is checked against 1051648. A
    // backup field of 0 makes the sector confirm itself.
    if (device->Read(offset + backupOffset, backup.data(), sectorSize, false) &&
        BCFAT16::IsFatBootSector(backup.data(), int(sectorSize), kFat32FileSystemText, "FAT32"))
        return BCFAT16::MakeBrief(backup.data(), sectorSize, offset, ReadLE32(backup.data() + kFat32SectorsPerFat), 0,
                                  BFsFAT32, brief);
    // The sector stands at the backup position of a volume whose own boot
    // sector is gone.
    if (offset < backupOffset)
        return false;
    // The reverse case: a lone backup found at 1051648 puts the start of the volume at 1048576.
    // With no second boot sector to agree, the FAT has to look right instead.
    const unsigned long long start = offset - backupOffset;
    if (!BCFAT16::FatTableStarts(device, start, sector, sectorSize, spf))
        return false;
    return BCFAT16::MakeBrief(sector, sectorSize, start, spf, 0, BFsFAT32, brief);
}

bool BCFAT32::IsCharOrNumber(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ' ';
}

bool BCFAT32::CheckShortItem(const unsigned char* bytes)
{
    const auto& entry = *reinterpret_cast<const ShortItem*>(bytes);
    // The two top attribute bits are unused in FAT, so a set one marks foreign data.
    if (entry.Attributes() >= 0x40)
        return false;
    for (unsigned i = 8; i < 11; ++i) {
        // A folder must have a blank extension; for a file, letters, digits and spaces pass.
        if (entry.IsDirectory() ? entry.raw[i] != ' ' : !IsCharOrNumber(entry.raw[i]))
            return false;
    }
    // The write date is the one stamp that must be present; the other two dates may be 0.
    return OptionalDateValid(entry.CreationDate()) && OptionalDateValid(entry.AccessDate()) &&
           DateValid(entry.WriteDate()) &&
           TimeValid(entry.CreationTime()) && TimeValid(entry.WriteTime());
}

unsigned char BCFAT32::GetCheckSum(const unsigned char* name, unsigned char& sum)
{
    sum = 0;
    // Rotates the sum right by one bit and adds the next byte, keeping 8 bits. For a name starting
    // with AB, 0x41 becomes 0xA0, and adding 0x42 gives 0xE2.
    for (unsigned i = 0; i < 11; ++i)
        sum = (unsigned char)(((sum & 1) << 7) + (sum >> 1) + name[i]);
    return sum;
}

bool BCFAT32::CheckDirBegin(const unsigned char* bytes, unsigned length, unsigned& parent, unsigned& own)
{
    if (!bytes || length < 512 || !IsDotName(bytes, 1) || !IsDotName(bytes + kFatEntrySize, 2))
        return false;
    own = reinterpret_cast<const ShortItem*>(bytes)->FirstCluster();
    parent = reinterpret_cast<const ShortItem*>(bytes + kFatEntrySize)->FirstCluster();
    // A folder cannot be its own parent. Below the root folder the parent number is 0, which still
    // differs from the folder's own.
    return own != parent;
}

bool BCFAT32::CheckDirItems(const unsigned char* bytes, unsigned length, bool& root)
{
    // Three entries are needed because the case bytes of the second and third are compared before
    // anything else.
    if (!bytes || length < 3 * kFatEntrySize ||
        !SameCaseByteKind(bytes[kFatEntrySize + 12], bytes[2 * kFatEntrySize + 12]))
        return false;
    const unsigned entries = length / kFatEntrySize;
    unsigned limit = 3;
    for (unsigned i = 0; i < limit; ++i) {
        const unsigned char* raw = bytes + i * kFatEntrySize;
        const auto& entry = *reinterpret_cast<const ShortItem*>(raw);
        const unsigned char attributes = entry.Attributes();
        // Each long-name entry moves the limit on by one, up to the end of the stretch. Three of
        // them raise it from 3 to 6, so the short entry at index 3 is still reached.
        if (attributes == kFatAttrLongName) {
            // A name may take up to 20 entries: the entry after them decides.
            limit = std::min(limit + 1, entries);
            continue;
        }
        // A volume label in first place marks a root folder. The caller's flag is written only in
        // this branch and otherwise keeps its value.
        if (i == 0 && (attributes == kFatAttrVolumeLabel || attributes == 0x22)) {
            const bool label = LabelTimesPlausible(entry) && ReadLE16(raw + 0x14) == 0 &&
                               (entry.WriteTime() != 0 || entry.WriteDate() != 0) &&
                               std::all_of(raw + 26, raw + 32, [](unsigned char b) { return b == 0; });
            root = label;
            return label;
        }
        if ((attributes & kFatAttrVolumeLabel) || !CheckShortItem(raw))
            return false;
        // With no entry before it, or with its first byte lost to deletion, the name cannot be
        // checked against a long-name checksum, so the plausible short entry is enough.
        if (i == 0 || entry.IsDeleted())
            return true;
        const auto& before = *reinterpret_cast<const LongItem*>(raw - kFatEntrySize);
        if (before.raw[0x0B] != kFatAttrLongName)
            return true;
        // Long-name entries carry 0 in the cluster field, and the checksum then decides. With
        // another value there the verdict is left to the entries that follow.
        if (before.FirstCluster() == 0) {
            unsigned char sum = 0;
            return before.Checksum() == GetCheckSum(raw, sum);
        }
    }
    return false;
}

bool BCFAT32::GetNextCluster(IBDevice* device, unsigned fatOffset, unsigned cluster, unsigned& next)
{
    const unsigned sectorSize = device ? device->GetSectorSize() : 0;
    if (sectorSize < 4)
        return false;
    const unsigned perSector = sectorSize / 4;
    std::vector<unsigned char> sector(sectorSize);
    // Rounds down to the sector that holds the entry. With 128 entries per 512-byte sector,
    // cluster 300 is entry 44 of the sector 1024 bytes into the FAT.
    const unsigned long long at = fatOffset + (unsigned long long)(cluster - cluster % perSector) * 4;
    if (!device->Read(at, sector.data(), sectorSize, true))
        return false;
    next = ReadLE32(sector.data() + (cluster % perSector) * 4);
    // The end of a chain and a failed read both return false; next is set to 0 only for the end.
    if (next == kEndOfChain) {
        next = 0;
        return false;
    }
    return true;
}

BString BCFAT32::GetsShortItemFileName(ShortItem* entry)
{
    constexpr unsigned char kLowerBase = 0x08;
    constexpr unsigned char kLowerExtension = 0x10;
    const bool deleted = entry->raw[0] == kFatDeletedMark;
    // This changes the caller's buffer: the deleted mark is gone afterwards, so anything that
    // depends on it has to be read before this call.
    if (deleted)
        entry->raw[0] = 'D';
    const unsigned char caseFlags = entry->raw[0x0C];
    BString name = ShortNamePart(entry->raw, 8, caseFlags & kLowerBase, deleted);
    if (entry->raw[8] != ' ') {
        name += BString(".");
        name += ShortNamePart(entry->raw + 8, 3, caseFlags & kLowerExtension, false);
    }
    return name;
}

BString BCFAT32::GetLongItemStr(const LongItem* entry)
{
    // The 13 characters of an entry lie in three groups of 5, 6 and 2, with other fields between
    // them.
    static constexpr unsigned kUnits[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    char16_t units[13];
    unsigned n = 0;
    for (unsigned offset : kUnits) {
        const char16_t unit = ReadLE16(entry->raw + offset);
        // A name that does not fill its entry ends in a zero, and the rest is padded with 0xFFFF.
        if (unit == 0x0000 || unit == 0xFFFF)
            break;
        units[n++] = unit;
    }
    return BString(units, int(n));
}

namespace {

bool IsLongEntry(const unsigned char* entry) { return entry[0x0B] == kFatAttrLongName; }

// The entry holding the end of its name: the last one of a live name is
// flagged; a deleted one lost its flag, but ends in NUL unless the name fills
// it exactly.
bool HoldsNameEnd(const unsigned char* entry)
{
    // The deleted mark, 0xE5, has bit 0x40 set itself, so it must be ruled out before the flag is
    // believed.
    if (entry[0] != kFatDeletedMark && (entry[0] & 0x40))
        return true;
    static constexpr unsigned kUnits[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    return std::any_of(std::begin(kUnits), std::end(kUnits), [&](unsigned at) { return ReadLE16(entry + at) == 0; });
}

// A deleted short entry lost its first byte, which long-name entries check
// along with the rest: it must be the one the long name gives the short name.
bool ChecksumFitsDeleted(const unsigned char* shortEntry, unsigned char checksum, const BString& name)
{
    // Leading spaces and dots do not go into a short name, so the first character after them
    // counts.
    unsigned i = 0;
    while (i < name.Length() && (name[i] == u' ' || name[i] == u'.'))
        ++i;
    if (i == name.Length())
        return false;
    const char16_t first = name[i];
    // For a long name starting with r, the lost byte is tried as R and then as an underscore,
    // which replaces characters a short name cannot hold. A first character outside ASCII leaves
    // only the underscore.
    unsigned char candidates[2] = {'_', '_'};
    if (first < 0x80)
        candidates[0] = (unsigned char)(first >= u'a' && first <= u'z' ? first - (u'a' - u'A') : first);
    unsigned char copy[11];
    // The trial bytes go into a copy, so the directory data keeps its deleted mark.
    std::memcpy(copy, shortEntry, sizeof copy);
    for (unsigned char candidate : candidates) {
        copy[0] = candidate;
        unsigned char sum = 0;
        if (BCFAT32::GetCheckSum(copy, sum) == checksum)
            return true;
    }
    return false;
}

// Adds the long-name entries that lie before the stretch, if they belong to
// the name begun in it (or, with none begun, to the short entry at its start).
// Empties the name when it may go on further back than what is known there:
// the short name is better than a cut one.
void JoinLongNameBefore(const unsigned char* bytes, unsigned j, unsigned run, const BFatEntriesBefore& before,
                        BString& name)
{
    // The name already ends inside the stretch, so nothing further back can belong to it.
    if (run > 0 && HoldsNameEnd(bytes))
        return;
    std::vector<unsigned char> prior;
    const bool covered = before(kFatMaxLongNameEntries - run, prior);
    const unsigned char* shortEntry = bytes + j * kFatEntrySize;
    const bool deleted = shortEntry[0] == kFatDeletedMark;
    unsigned char checksum = 0;
    // The checksum ties the earlier entries to this name. It comes from the long-name entry next
    // to the short one, else from a live short entry itself, and for a deleted one from the
    // nearest earlier entry, which is then verified against the name below.
    if (run > 0)
        checksum = bytes[(j - 1) * kFatEntrySize + 0x0D];
    else if (!deleted)
        BCFAT32::GetCheckSum(shortEntry, checksum);
    else if (prior.size() >= kFatEntrySize)
        checksum = prior[prior.size() - kFatEntrySize + 0x0D];
    BString joined = name;
    bool whole = false;
    // Goes backward from the nearest entry, because the parts of a long name are stored in reverse
    // and each earlier entry continues the text.
    for (size_t k = prior.size() / kFatEntrySize; k > 0 && !whole; --k) {
        const unsigned char* entry = prior.data() + (k - 1) * kFatEntrySize;
        // Anything else before the name's entries is where it starts.
        whole = !IsLongEntry(entry) || entry[0x0D] != checksum;
        if (whole)
            break;
        joined += BCFAT32::GetLongItemStr(reinterpret_cast<const LongItem*>(entry));
        whole = HoldsNameEnd(entry);
    }
    // Three cases drop the name: its end was neither seen nor ruled out, it is too long, or a
    // deleted short entry does not match a name found wholly before the stretch.
    if ((!whole && !covered) || joined.Length() > kMaxLongName ||
        (run == 0 && deleted && !joined.IsEmpty() && !ChecksumFitsDeleted(shortEntry, checksum, joined)))
        joined = BString();
    name = joined;
}

// The long name of entry j: the long-name entries straight before it,
// nearest first, and those before the stretch where `before` tells them.
// False when it outgrows what FAT allows.
bool LongNameBefore(const unsigned char* bytes, unsigned j, const BFatEntriesBefore* before, BString& name)
{
    unsigned run = 0;
    // The entry next to the short one holds the first 13 characters. For a name of 20 characters
    // it gives those, and the entry before it the other 7.
    for (unsigned k = j; k > 0; --k, ++run) {
        const auto* entry = reinterpret_cast<const LongItem*>(bytes + (k - 1) * kFatEntrySize);
        if (!IsLongEntry(entry->raw))
            break;
        name += BCFAT32::GetLongItemStr(entry);
        if (name.Length() > kMaxLongName)
            return false;
    }
    // Equality means that the long-name entries reach back to the start of the stretch, or that
    // the short entry stands there itself, so the name may have begun earlier.
    if (run == j && before && *before && run < kFatMaxLongNameEntries)
        JoinLongNameBefore(bytes, j, run, *before, name);
    return true;
}

int MakeNode(IBDevice* device, unsigned char* bytes, unsigned j, unsigned cluster, bool folder, bool deleted,
             const BFatEntriesBefore* before, unsigned& consumed, BFileInfor** out)
{
    auto* entry = reinterpret_cast<ShortItem*>(bytes + j * kFatEntrySize);
    const unsigned size = entry->FileSize();
    BString longName;
    if (!LongNameBefore(bytes, j, before, longName))
        return -1;
    // Has to follow the long-name search, which still needs the deleted mark that this call
    // overwrites.
    BString shortName = BCFAT32::GetsShortItemFileName(entry);
    BFileInfor* node = BFileInfor::MakeFileInfor();
    if (!node)
        return -1;
    node->name = longName.IsEmpty() ? shortName : longName;
    node->attributes = folder ? BFileAttrFolder : BFileAttrFile;
    if (deleted)
        node->attributes |= BFileAttrDeleted;
    node->createdTime = UnixDate(entry->CreationDate());
    node->modifiedTime = UnixDate(entry->WriteDate());
    node->id = cluster;
    if (!folder) {
        node->size = size;
        const unsigned long long clusterSize = device->GetClusterSize();
        node->runList = BCRunList::MakeRunList(BRunListNormal, 16);
        // The node has not been handed out yet, so it is freed here on failure.
        if (!node->runList) {
            BFileInfor::FreeFileInfor(node);
            return -1;
        }
        // Assumes that the file lies in one piece from its first cluster. The count rounds up:
        // 10000 bytes in 4096-byte clusters take 3.
        node->runList->SetExtent(cluster, (size + clusterSize - 1) / clusterSize);
    }
    // Counts from the start of the stretch through the short entry, skipped entries included, so
    // the caller can go on right behind it.
    consumed = (j + 1) * kFatEntrySize;
    *out = node;
    return 0;
}

} // namespace

int BCFAT32::AnalyzeDirItem(IBDevice* device, unsigned char* bytes, unsigned length, unsigned& consumed,
                            BFileInfor** out, bool listAll, CRepairHighPart* repair,
                            const BFatEntriesBefore* before, bool* inUse)
{
    // A negative result means the data does not parse as a directory, 0 comes with a node, and 1
    // means the stretch ran out without a wanted entry. The consumed count is set only along with
    // a node.
    if (!device || !bytes || !out || length < kFatEntrySize || device->GetClusterSize() == 0)
        return -1;
    *out = nullptr;
    const unsigned long long clusterSize = device->GetClusterSize();
    const unsigned long long deviceSize = device->GetSize();
    const unsigned entries = length / kFatEntrySize;
    unsigned skipped = 0;
    unsigned bad = 0;
    for (unsigned j = 0; j < entries; ++j) {
        unsigned char* raw = bytes + j * kFatEntrySize;
        const auto& entry = *reinterpret_cast<const ShortItem*>(raw);
        const unsigned char attributes = entry.Attributes();
        if (attributes == kFatAttrVolumeLabel || attributes == 0x22 || attributes == kFatAttrLongName) {
            ++skipped;
            continue;
        }
        if (attributes & kFatAttrVolumeLabel)
            continue;
        // More long-name and label entries in a row than one name can have are no directory.
        if (skipped > kMaxSkipped)
            return -1;
        // A local copy: the repair calls below correct this number, while the entry in the buffer
        // keeps the recorded one.
        unsigned cluster = entry.FirstCluster();
        // The cluster size is 64 bits wide, so the product does not overflow for large cluster
        // numbers.
        if (!CheckShortItem(raw) || cluster * clusterSize > deviceSize) {
            if (++bad > kMaxBad)
                return -1;
            skipped = 0;
            continue;
        }
        bad = 0;
        skipped = 0;
        // This entry holds the folder's own cluster, a good hint for the upper half of the numbers
        // of the deleted files in it.
        if (IsDotName(raw, 1)) {
            if (repair)
                repair->UpdateCluster(cluster);
            continue;
        }
        if (IsDotName(raw, 2))
            continue;
        const bool deleted = entry.IsDeleted();
        const bool folder = entry.IsDirectory();
        const unsigned size = entry.FileSize();
        if (!deleted) {
            if (!folder && !listAll)
                continue;
            // The number of a live entry is intact, so it serves as a hint even when an empty file
            // is passed over right after.
            if (repair)
                repair->UpdateCluster(cluster);
            if (!folder && size == 0)
                continue;
        } else if (!folder) {
            // Runs before the size test, so that an empty deleted file can still move the hint on.
            if (repair)
                repair->RepairFile(cluster, size);
            if (size == 0)
                continue;
        } else if (repair) {
            repair->RepairDir(cluster);
        }
        if (inUse)
            *inUse = !deleted;
        return MakeNode(device, bytes, j, cluster, folder, deleted, before, consumed, out);
    }
    return 1;
}

bool BCFAT32::GetFatLayout(const unsigned char* sector, unsigned sectorSize, bool fat32, BFatLayout& layout)
{
    BVolumeBrief brief;
    const unsigned long long spf = fat32 ? ReadLE32(sector + kFat32SectorsPerFat) : ReadLE16(sector + 0x16);
    // The start is given as 0 because the layout's offsets are relative to the volume.
    if (!BCFAT16::MakeBrief(sector, sectorSize, 0, spf, fat32 ? 0 : ReadLE16(sector + 0x11),
                            fat32 ? BFsFAT32 : BFsFAT16, brief))
        return false;
    layout.fatOffset = (unsigned long long)ReadLE16(sector + 0x0E) * sectorSize;
    layout.copyBytes = spf * sectorSize;
    layout.copies = std::max(1u, unsigned(sector[0x10]));
    layout.entryBytes = fat32 ? 4 : 2;
    // The offset belongs to cluster 0, so the quotient includes the two reserved numbers, and
    // unsigned wrapping makes it right for an offset before the volume. A volume of 102400000
    // bytes with offset 264704 and 4096-byte clusters gives 24935.
    const unsigned long long clusters = (brief.size - brief.firstClusterOffset) / brief.clusterSize;
    // The FAT may be too short for the clusters the size allows; only numbers that have an entry
    // count.
    layout.entries = std::min(clusters, spf * sectorSize / layout.entryBytes);
    layout.rootCluster = fat32 ? ReadLE32(sector + 0x2C) : 0;
    // Entries 0 and 1 are reserved, so a usable volume needs at least a third.
    return layout.entries > 2;
}

bool BCFAT32::ReadFat(IBDevice* volume, const BFatLayout& layout, unsigned long long at, void* buffer,
                      unsigned length)
{
    // A later copy is tried only where the earlier ones cannot be read; their contents are not
    // compared.
    for (unsigned copy = 0; copy < std::max(1u, layout.copies); ++copy) {
        if (volume->Read(layout.fatOffset + copy * layout.copyBytes + at, buffer, length, true))
            return true;
    }
    return false;
}

bool BCFAT32::LoadAllocationMap(IBDevice* volume, const BFatLayout& layout, BCBitmap& map)
{
    // Cluster numbers are handled in 32 bits, so a larger table is refused.
    if (!volume || (layout.entryBytes != 2 && layout.entryBytes != 4) || layout.entries == 0 ||
        layout.entries > 0xFFFFFFFFull)
        return false;
    std::vector<unsigned char> table(kMapBlockEntries * layout.entryBytes);
    std::vector<unsigned char> bits(kMapBlockEntries / 8);
    // Blocks are added in ascending order, so that bit n of the map stands for cluster n. A read
    // error midway returns false with the map partly filled.
    for (unsigned long long first = 0; first < layout.entries; first += kMapBlockEntries) {
        const unsigned count = unsigned(std::min<unsigned long long>(kMapBlockEntries, layout.entries - first));
        if (!ReadFat(volume, layout, first * layout.entryBytes, table.data(), count * layout.entryBytes))
            return false;
        std::fill(bits.begin(), bits.end(), 0);
        for (unsigned i = 0; i < count; ++i) {
            const unsigned char* at = table.data() + i * layout.entryBytes;
            // The top four bits of a FAT32 entry are reserved and say nothing about use. Any other
            // bit set, also in an end or bad-cluster mark, makes the cluster count as taken.
            const unsigned value = layout.entryBytes == 4 ? ReadLE32(at) & 0x0FFFFFFF : ReadLE16(at);
            if (value)
                bits[i / 8] |= (unsigned char)(1u << (i % 8));
        }
        // The last block may end within a byte, so its length rounds up: 24935 entries take 3117
        // bytes.
        if (!map.Add(bits.data(), (count + 7) / 8))
            return false;
    }
    return true;
}

bool BCFAT32::TakeFreeClusters(BCBitmap& map, unsigned long long entries, BFileInfor* node)
{
    // Works only on a node that still has its single assumed extent.
    if (!node || !node->runList || node->runList->type != BRunListNormal || node->runList->next)
        return false;
    const unsigned long long first = node->runList->StartCluster();
    unsigned long long needed = node->runList->ClusterCount();
    bool used = true;
    // A single cluster cannot be split, so it needs no work. A first cluster that is in use again
    // gives no starting point for the search.
    if (needed < 2 || first < 2 || first >= entries || needed > entries - first ||
        !map.GetPos(unsigned(first), used) || used)
        return false;
    std::vector<std::pair<unsigned long long, unsigned long long>> extents;
    // Collects free clusters upward from the first and skips those in use. With 4 needed from
    // cluster 10 and 12 and 13 taken, the extents become 10 to 11 and 14 to 15.
    for (unsigned long long cluster = first; needed > 0; ++cluster) {
        // Too few free clusters remain; the node keeps the run it had.
        if (cluster >= entries)
            return false;
        // Reset for each cluster, so that one is passed over as used if the map leaves the flag
        // untouched.
        used = true;
        map.GetPos(unsigned(cluster), used);
        if (used)
            continue;
        if (!extents.empty() && extents.back().first + extents.back().second == cluster)
            ++extents.back().second;
        else
            extents.emplace_back(cluster, 1);
        --needed;
    }
    // A single extent equals the run the node already has, so nothing is replaced.
    return extents.size() == 1 || SetRuns(node, extents);
}

bool BCFAT32::SetRuns(BFileInfor* node, const std::vector<std::pair<unsigned long long, unsigned long long>>& extents)
{
    BCRunList* head = nullptr;
    // Points at the link to fill next, so the first run needs no special case.
    BCRunList** tail = &head;
    for (const auto& [start, count] : extents) {
        BCRunList* run = BCRunList::MakeRunList(BRunListNormal, 16);
        if (!run) {
            BCRunList::FreeAllNode(head);
            return false;
        }
        run->SetExtent(start, count);
        *tail = run;
        tail = &run->next;
    }
    // The old list goes only after the new one is complete; a failure above leaves the node as it
    // was.
    BCRunList::FreeAllNode(node->runList);
    node->runList = head;
    return true;
}

CRepairHighPart::CRepairHighPart(IBDevice* device)
    : m_device(device), m_sectorSize(device ? device->GetSectorSize() : 0),
      m_clusterSize(device ? device->GetClusterSize() : 0)
{
    // At least one byte is allocated, so the pointer is valid even without a device.
    m_sector = new unsigned char[m_sectorSize ? m_sectorSize : 1];
}

CRepairHighPart::~CRepairHighPart() { delete[] m_sector; }

void CRepairHighPart::UpdateCluster(unsigned cluster)
{
    // The newest hint stands last, where RepairFile looks; the oldest drops out once the window is
    // full.
    m_window.Append(cluster);
    if (m_window.count > kWindow)
        m_window.RemoveAt(0);
}

bool CRepairHighPart::InsideDevice(unsigned cluster) const
{
    // Widened before multiplying, since a 32-bit product would overflow for clusters beyond 4 GiB.
    return m_device && (unsigned long long)cluster * m_clusterSize <= m_device->GetSize();
}

void CRepairHighPart::RepairFile(unsigned& cluster, unsigned size)
{
    // A number below 0x10000 may have lost its upper half, which is borrowed from the newest hint:
    // 0x0042 after 0x00031234 becomes 0x00030042.
    if (cluster < 0x10000 && m_window.count > 0) {
        const unsigned repaired = (m_window.GetAt(m_window.count - 1) & 0xFFFF0000u) | cluster;
        // A guess past the end of the volume cannot be the file's place.
        if (InsideDevice(repaired))
            cluster = repaired;
    }
    if (m_clusterSize == 0)
        return;
    // The cluster behind the file becomes the next hint, as neighbouring files often follow each
    // other. A file of 0x20 clusters from 0x0002FFF0 gives 0x00030010, so the next guess already
    // uses upper half 3. Smaller numbers carry no upper half and are not kept.
    const unsigned long long end = cluster + ((unsigned long long)size + m_clusterSize - 1) / m_clusterSize;
    if (end > 0xFFFF)
        UpdateCluster(unsigned(end));
}

// Steps the upper half and keeps the lower: 0x00030042 becomes 0x00040042.
void CRepairHighPart::HighAdd(unsigned& cluster) { cluster = (((cluster >> 16) + 1) << 16) | (cluster & 0xFFFF); }

bool CRepairHighPart::CmpLow(unsigned a, unsigned b) { return (a & 0xFFFF) == (b & 0xFFFF); }

bool CRepairHighPart::StartsFolder(unsigned candidate, unsigned cluster)
{
    // A folder begins with the entry for itself, whose lower cluster half lies at 0x1A and must
    // match. The range test comes first because it also covers a missing device.
    return InsideDevice(candidate) &&
           m_device->ReadEx((unsigned long long)candidate * m_clusterSize, m_sector, m_sectorSize) &&
           CmpLow(ReadLE16(m_sector + 0x1A), cluster);
}

void CRepairHighPart::RepairDir(unsigned& cluster)
{
    const unsigned recorded = cluster;
    // A size of 0 turns this into the plain guess from the newest hint, which the loop below then
    // tests on the disk.
    RepairFile(cluster, 0);
    if (!m_device || m_sectorSize < kFatEntrySize)
        return;
    unsigned candidate = cluster;
    // Tries rising upper halves from the guess on, up to a fixed number of candidates or the end
    // of the device, since later folders tend to lie further on.
    for (unsigned i = 0; i < kDirCandidates && InsideDevice(candidate); ++i, HighAdd(candidate)) {
        if (!StartsFolder(candidate, cluster))
            continue;
        // A candidate confirmed on the disk is a better hint than the guess, so it joins the
        // window for the entries that follow.
        if (candidate != cluster) {
            UpdateCluster(candidate);
            cluster = candidate;
        }
        return;
    }
    // Deleting keeps the upper half on some systems: the number as recorded
    // may have been right all along.
    if (recorded != cluster && StartsFolder(recorded, recorded))
        cluster = recorded;
}
