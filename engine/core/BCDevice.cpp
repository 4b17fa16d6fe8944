/*
 * Presents a disk, a volume or an image file as one range of bytes, and keeps the tree of volumes
 * found inside it. Open makes the device its own file object and settles size and geometry from an
 * image trailer, the file system probes or the file itself. CreateChild opens a narrower window on
 * the same source, and children hang in a chain of brothers under their parent, which owns them.
 * Read counts from the start of the window, ReadEx from the first cluster. CreateImg copies the
 * window to a file and closes it with the trailer that GetImgInfor recognises on a later opening.
 */
#include "engine/core/BCDevice.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <set>
#include <vector>

#include "engine/core/BCFileManager.h"
#include "engine/core/BCScanState.h"
#include "engine/core/BCSmallFunction.h"
#include "engine/core/BICallback.h"
#include "engine/fs/bc_exfat.h"
#include "engine/fs/bc_fat16.h"
#include "engine/fs/bc_fat32.h"
#include "engine/fs/bc_hfsp.h"
#include "engine/fs/bc_ntfs.h"
#include "platform/PartitionTable.h"

namespace pf = vemtra::platform;

namespace {

// Bit n of a mask stands for device type n. The two set masks leave out types 8 and 9, which the
// two masks behind IsDisk and IsVolume include.
constexpr uint32_t kDiskSetMask = 0x42A;   // 1, 3, 5, 10
constexpr uint32_t kVolumeSetMask = 0x854; // 2, 4, 6, 11
constexpr uint32_t kIsDiskMask = 0x52A;    // 1, 3, 5, 8, 10
constexpr uint32_t kIsVolumeMask = 0xA54;  // 2, 4, 6, 9, 11
constexpr unsigned kImageChunk = 0x2000000;
constexpr unsigned kRawImageSectorSize = 512;
constexpr unsigned kMinBootSectorSize = 512;
constexpr unsigned kMaxBootSectorSize = 65536;

// Trailer layout.
constexpr unsigned kTrailerType = 4;
constexpr unsigned kTrailerSize = 8;
constexpr unsigned kTrailerSectorSize = 16;
constexpr unsigned kTrailerClusterSize = 20;
constexpr unsigned kTrailerFirstCluster = 24;
constexpr unsigned kTrailerFileSystem = 32;
constexpr unsigned kTrailerDeviceName = 36;
constexpr unsigned kTrailerShowName = 1060;
constexpr unsigned kDeviceNameUnits = 512;
constexpr unsigned kShowNameUnits = 256;
// The device name fills 512 two-byte units from 36 to 1060, the show name 256 units from 1060 to
// 1572, and a last 32-bit word ends the layout at 1576.
constexpr unsigned kTrailerFlagBytes = 1576;

static_assert(sizeof(BImgFileFlag) == kTrailerFlagBytes);

// The slots of the partition table a device starts with; none when it starts
// with a file system (a card formatted whole, or a volume), whose boot sector
// also ends in 55 AA.
std::vector<pf::PartitionTableEntry> partitionSlots(BCDevice& device)
{
    if (device.GetFileSystemType() != BFsUnknown)
        return {};
    unsigned clusterSize = 0;
    unsigned long long firstClusterOffset = 0, size = 0;
    BFileSystemType fileSystem = BFsUnknown;
    // openLocal does not probe a disk, so its file system type can still be unknown here although
    // it starts with a boot sector; the probes settle it.
    if (BCDevice::GetVolumeInfor(&device, clusterSize, firstClusterOffset, size, fileSystem))
        return {};
    return pf::parsePartitionTable(
               [&device](uint64_t offset, void* buffer, size_t length) {
                   // Read takes a 32-bit length, so a longer request is refused rather than cut
                   // short.
                   return length <= 0xFFFFFFFFu && device.Read(offset, buffer, unsigned(length), true);
               },
               device.GetSectorSize())
        .entries;
}

// The N of a show name "PartitionN(...)"; 0 for any other name.
unsigned partitionNumberOf(const BString& showName)
{
    // "Partition12(NTFS)" gives 12. The bracket must stand beyond the prefix, so "Partition(NTFS)"
    // has no digits and gives 0.
    const BString prefix("Partition");
    const unsigned open = showName.IndexOf(u'(');
    if (open == BString::npos || open <= prefix.Length() || showName.Left(prefix.Length()).ICmp(prefix) != 0)
        return 0;
    unsigned number = 0;
    for (unsigned i = prefix.Length(); i < open; ++i) {
        const char16_t c = showName[i];
        // Testing the limit before the multiplication keeps the number at 1000009 or less, far
        // from overflowing.
        if (c < u'0' || c > u'9' || number > 100000)
            return 0;
        number = number * 10 + unsigned(c - u'0');
    }
    return number;
}

// The range test comes first because shifting a 32-bit mask by 32 or more is undefined.
bool inMask(BDeviceType type, uint32_t mask) { return uint32_t(type) <= 11 && ((mask >> uint32_t(type)) & 1u); }

bool isImageType(BDeviceType type)
{
    return type == BDeviceImageFile || type == BDeviceImageDisk || type == BDeviceImageVolume;
}

// Low byte first whatever the host's byte order: 0x1234 is stored as 34 12 00 00.
void putLE32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = (unsigned char)(v >> (8 * i));
}

void putLE64(unsigned char* p, uint64_t v)
{
    putLE32(p, uint32_t(v));
    putLE32(p + 4, uint32_t(v >> 32));
}

// A name goes into its trailer field only whole, with its terminator.
void putName(unsigned char* field, unsigned units, const BString& name)
{
    // A field of 512 units takes at most 511 characters. The terminator is not written here but
    // comes from the caller's zeroed buffer, and a name that is too long leaves its field all
    // zero.
    if (name.Length() + 1 > units)
        return;
    for (unsigned i = 0; i < name.Length(); ++i) {
        field[2 * i] = (unsigned char)(name[i] & 0xFF);
        field[2 * i + 1] = (unsigned char)(name[i] >> 8);
    }
}

void getName(const unsigned char* field, unsigned units, char16_t* out)
{
    for (unsigned i = 0; i < units; ++i)
        out[i] = char16_t(ReadLE16(field + 2 * i));
}

// The trailer's text up to its terminator; a field without one ends at its size.
BString nameOfUnits(const char16_t* units, unsigned count)
{
    unsigned n = 0;
    while (n < count && units[n])
        ++n;
    return BString(units, int(n));
}

bool plausibleTrailer(const BImgFileFlag& flag)
{
    const bool imageKind = flag.type == BDeviceImageDisk || flag.type == BDeviceImageVolume;
    // A power of two from 512 to 65536: 4096 passes, 520 does not.
    const bool sectorSize = flag.sectorSize >= kMinBootSectorSize && flag.sectorSize <= kMaxBootSectorSize &&
                            std::has_single_bit(flag.sectorSize);
    return imageKind && sectorSize && flag.clusterSize != 0;
}

} // namespace

BCDevice::BCDevice(BDeviceType type) : m_type(type) { m_fileManager = new BFileManager(this); }

// Frees the device's own file object, its catalogue and its children, but not its brothers; those
// are the business of Release.
BCDevice::~BCDevice()
{
    if (m_file && m_file->IsOpen())
        m_file->Close();
    if (m_fileManager) {
        m_fileManager->ClearFile();
        delete m_fileManager;
    }
    if (m_child)
        m_child->Release();
    if (m_file)
        m_file->Release();
}

BCDevice* BCDevice::GetInstance(BDeviceType type) { return new BCDevice(type); }

void BCDevice::Release()
{
    // Brothers go in a loop rather than by recursion: a deep scan may leave long chains.
    BCDevice* device = this;
    while (device) {
        // The link is read before the delete, as the object is gone afterwards. Because the whole
        // chain from this device on is freed, one Release on the first child frees every child.
        BCDevice* next = device->m_brother;
        device->m_brother = nullptr;
        delete device;
        device = next;
    }
}

// Works on a new object from CreateObj, not on the one passed in. On failure it returns false and
// the device refuses reads, because m_resting is already cleared.
bool BCDevice::Open(IBFile* file)
{
    if (!file)
        return false;
    if (m_file) {
        m_file->Release();
        m_file = nullptr;
    }
    m_resting = false;
    m_file = file->CreateObj();
    if (!m_file)
        return false;
    // Clone and CreateChild copy m_opened and the geometry beforehand. Detection must then be
    // skipped, or it would replace the window they have set with the whole source.
    if (m_opened) {
        if (!m_file->Open(BFileRead, m_type))
            return false;
        noteFileBytes();
        return true;
    }

    m_deviceName = BString(file->Name());
    if (!m_file->Open(BFileRead, m_type))
        return false;
    // openImage may change m_type to the kind of image it finds, so the file is opened under the
    // old type first.
    if (isImageType(m_type)) {
        openImage();
    } else {
        if (m_file->IsFilterDevice()) {
            m_file->Close();
            return false;
        }
        openLocal(file);
    }
    m_opened = true;
    // A device opened from scratch covers its source from byte 0; m_size has just been settled by
    // openImage or openLocal.
    m_start = 0;
    m_end = m_size;
    // A boot sector may state less than the source holds: with 1000 sectors present and 999
    // stated, m_end stops at 999 while m_mediumEnd keeps 1000.
    m_mediumEnd = std::max(m_mediumEnd, m_size);
    noteFileBytes();
    return true;
}

// Read once at opening: a block device's length takes a device query (a
// network exchange for a remote one), and the file reader asks per extent.
void BCDevice::noteFileBytes() { m_fileBytes.store(m_file ? m_file->GetDeviceSize() : 0); }

void BCDevice::openImage()
{
    BImgFileFlag flag;
    // Without an acceptable trailer the file is taken as a plain copy of a disk or volume and its
    // geometry is probed instead.
    if (!GetImgInfor(m_file, flag)) {
        openRawImage();
        return;
    }
    m_type = BDeviceType(flag.type);
    // The stored size counts the copied data only, so the trailer behind it stays outside the
    // device.
    m_size = flag.size;
    m_sectorSize = flag.sectorSize;
    m_clusterSize = flag.clusterSize;
    m_firstClusterOffset = flag.firstClusterOffset;
    m_fileSystemType = BFileSystemType(flag.fileSystemType);
    m_sourceName = nameOfUnits(flag.deviceName, kDeviceNameUnits);
    m_showName = nameOfUnits(flag.showName, kShowNameUnits);
}

// Sets defaults first and probes afterwards: the probes need a sector size, and GetVolumeInfor
// leaves its outputs alone when nothing matches, so the defaults then stand.
void BCDevice::openRawImage()
{
    m_size = m_file->Size();
    m_mediumEnd = m_size;
    m_clusterSize = kRawImageSectorSize;
    m_firstClusterOffset = 0;
    m_fileSystemType = BFsUnknown;
    m_sectorSize = kRawImageSectorSize;
    m_sourceName = BString("NoName");

    const bool recognised = GetVolumeInfor(this, m_clusterSize, m_firstClusterOffset, m_size, m_fileSystemType);
    // A file opened as a volume image stays a volume even if no file system is recognised; any
    // other type without one becomes a disk.
    if (m_type != BDeviceImageVolume && !recognised) {
        m_type = BDeviceImageDisk;
        m_volumeLabel = BString("Disk");
        m_showName = BString("DiskImg");
        return;
    }
    m_type = BDeviceImageVolume;
    m_volumeLabel = BString("Partition");
    // BFsUnknown makes GetFileSystemName use this device's own type, so an NTFS image shows as
    // "PartitionImg(NTFS)".
    m_showName = BString("PartitionImg") + BString("(") + GetFileSystemName(BFsUnknown) + BString(")");
}

// Settles the geometry of a real disk or volume. Only a volume is probed for a file system; a disk
// keeps its sector size as cluster size and takes its length from the file.
void BCDevice::openLocal(IBFile* given)
{
    m_sectorSize = m_file->GetDeviceSectorSize();
    m_removable = m_file->IsMobileDevice();
    m_clusterSize = m_sectorSize;
    if (inMask(m_type, kVolumeSetMask)) {
        BDeviceType volumeType = m_type;
        if (GetVolumeType(volumeType))
            m_type = volumeType;
        m_size = m_file->GetVolumeSize();
        // Noted before the probe, which may replace m_size with the size the boot sector states.
        m_mediumEnd = m_size;
        GetVolumeInfor(this, m_clusterSize, m_firstClusterOffset, m_size, m_fileSystemType);
        // A node such as /dev/sdb1 is only found again by its whole path; its
        // last part names no drive.
        const BString path(given->Path());
        m_showName = BFile::GetVolumeShowName(path, m_type);
        // Found files need a folder name a user can tell: a volume without a
        // label or a letter to show goes by its file system.
        if (m_showName.IsEmpty() && m_fileSystemType != BFsUnknown && !BFile::NamesDriveLetter(path))
            m_showName = GetFileSystemName(m_fileSystemType);
        return;
    }
    const BString name(given->Name());
    m_showName = BString("Disk ");
    // Only the last character of the name is used: a name ending in "1" shows as "Disk 1".
    if (!name.IsEmpty())
        m_showName.Append(name[name.Length() - 1]);
    m_size = m_file->Size();
}

// Closes for good: with m_resting cleared, reads are refused until the device is opened again,
// unlike after Rest.
bool BCDevice::Close()
{
    if (!readable())
        return false;
    m_resting = false;
    m_file->Close();
    return true;
}

// Lets go of the file handles of this device and its whole subtree while reads stay allowed. The
// result speaks for this device's own file only, not for the children.
bool BCDevice::Rest()
{
    for (BCDevice* child = m_child; child; child = child->m_brother)
        child->Rest();
    if (!m_file || !m_file->IsOpen())
        return false;
    m_file->Close();
    m_resting = true;
    return true;
}

// The file reopens itself on a read; only a device closed for good refuses.
bool BCDevice::readable() { return m_file && (m_file->IsOpen() || m_resting); }

// Tests for the device by closing its file and opening it again. If that fails the file stays
// closed and m_resting is cleared, so later reads are refused.
bool BCDevice::IsDevcieExist()
{
    if (!m_opened || !m_file)
        return false;
    m_resting = false;
    m_file->Close();
    return m_file->Open(BFileRead, m_type);
}

// Succeeds when at least one byte was read, and zeroes what is missing. In a window of 1000 bytes
// a clipped read of 512 at 600 asks for 400 and zeroes the last 112. Without clipping a read may
// run past m_end.
bool BCDevice::Read(unsigned long long offset, void* buffer, unsigned int length, bool clip)
{
    if (!readable() || !buffer || length == 0)
        return false;
    unsigned int wanted = length;
    if (clip) {
        // Offsets are compared inside the device so that no sum can wrap past its range.
        if (m_end <= m_start || offset >= m_end - m_start)
            return false;
        const unsigned long long left = (m_end - m_start) - offset;
        if (left < wanted)
            wanted = unsigned(left);
    }
    const unsigned long long position = m_start + offset;
    unsigned got = 0;
    // A sum that wrapped past 2^64 is smaller than m_start; nothing is read then, the buffer is
    // zeroed and the call fails.
    if (position >= m_start)
        got = m_file->Read(static_cast<char*>(buffer), wanted, position);
    // A short read must not leave stale bytes in the caller's buffer.
    if (got < length)
        std::memset(static_cast<char*>(buffer) + got, 0, length - got);
    return got > 0;
}

// Sources are read-only through this class; CreateImg writes to its target's file object directly.
bool BCDevice::Write(unsigned long long, void*, unsigned int, bool) { return false; }

// With a first-cluster offset of 2^64 - 4096, offset 8192 reads byte 4096 of the device.
bool BCDevice::ReadEx(unsigned long long offset, void* buffer, unsigned int length)
{
    if (!readable())
        return false;
    // The first-cluster offset may be "negative" (stored modulo 2^64); the sum
    // wraps back into the device and Read rejects what does not.
    return Read(offset + m_firstClusterOffset, buffer, length, true);
}

// Counts the bytes from m_start up to `end` that the source really holds. For a window starting at
// 1000, an end of 5000 and a source of 3000 bytes, that is 2000; a source ending before the window
// gives 0.
unsigned long long BCDevice::storedUpTo(unsigned long long end)
{
    if (!m_file || end <= m_start)
        return 0;
    const unsigned long long fileBytes = m_fileBytes.load();
    // A file object that cannot tell its length is trusted to hold the device.
    if (fileBytes == 0)
        return end - m_start;
    return fileBytes <= m_start ? 0 : std::min(end - m_start, fileBytes - m_start);
}

unsigned long long BCDevice::GetStoredSize() { return storedUpTo(m_end); }

// A child is bounded by its own window. Only a device without a parent looks beyond m_end, to the
// end of the medium noted when it was opened.
unsigned long long BCDevice::GetMediumSize()
{
    return m_parent ? GetStoredSize() : storedUpTo(std::max(m_end, m_mediumEnd));
}

unsigned long long BCDevice::MediumSize(IBDevice* device)
{
    // Other implementations of IBDevice have no medium size of their own to ask for, so their
    // plain size stands in.
    if (auto* concrete = dynamic_cast<BCDevice*>(device))
        return concrete->GetMediumSize();
    return device ? device->GetSize() : 0;
}

unsigned long long BCDevice::StoredSize(IBDevice* device)
{
    if (!device)
        return 0;
    if (auto* concrete = dynamic_cast<BCDevice*>(device))
        return concrete->GetStoredSize();
    return device->GetSize();
}

// Takes an offset counted from the first cluster, as ReadEx does, and uses the same wrapping sum.
// A sum that does not wrap back into the window is huge and fails the comparison.
bool BCDevice::CheckOffset(unsigned long long offset)
{
    if (!readable() || m_end <= m_start)
        return false;
    return offset + m_firstClusterOffset < m_end - m_start;
}

// Makes a second device on the same window with a file object and catalogue of its own; children
// are not copied. The caller owns the result. The fields must be set before Open, which keeps them
// when m_opened is set.
IBDevice* BCDevice::Clone()
{
    if (!m_file)
        return nullptr;
    BCDevice* copy = GetInstance(m_type);
    copy->m_deviceName = m_deviceName;
    copy->m_size = m_size;
    copy->m_start = m_start;
    copy->m_end = m_end;
    copy->m_mediumEnd = m_mediumEnd;
    copy->m_sectorSize = m_sectorSize;
    copy->m_removable = m_removable;
    copy->m_opened = m_opened;
    copy->m_showName = m_showName;
    if (!copy->Open(m_file)) {
        copy->Release();
        return nullptr;
    }
    return copy;
}

BCDevice* BCDevice::findResumedChild(unsigned long long start, unsigned long long end, unsigned int clusterSize,
                                     unsigned long long firstClusterOffset, BFileSystemType fileSystemType)
{
    const BString deep("Deep");
    for (BCDevice* child = m_child; child; child = child->m_brother) {
        if (child->m_showName.ICmp(deep) == 0)
            continue;
        // All five values must match: volumes at the same place but with another cluster size or
        // file system count as different ones.
        if (child->m_start == start && child->m_end == end && child->m_clusterSize == clusterSize &&
            child->m_firstClusterOffset == firstClusterOffset && child->m_fileSystemType == fileSystemType)
            return child;
    }
    return nullptr;
}

// A volume is shown under the number of its slot in this device's partition
// table, as partitioning tools number them, so that every scan mode and a
// scan continued after a stop give it the same name whatever order its
// parsers meet the volumes in. Volumes that no slot starts are numbered after
// the slots, as the scan meets them; a number a sibling already shows (a
// state saved under other numbers) is not given twice.
unsigned BCDevice::childNumber(unsigned long long start)
{
    std::vector<unsigned long long> slotStarts;
    unsigned lastSlot = 0, slot = 0;
    for (const pf::PartitionTableEntry& entry : partitionSlots(*this)) {
        // Slot offsets count from the start of this device, child starts from the start of the
        // source, so m_start is added before they are compared.
        slotStarts.push_back(m_start + entry.offset);
        lastSlot = std::max(lastSlot, entry.number);
        if (m_start + entry.offset == start)
            slot = entry.number;
    }
    std::set<unsigned> shown;
    unsigned outside = 0;
    for (const BCDevice* sibling = m_child; sibling; sibling = sibling->m_brother) {
        // The carver's own view is no partition: a volume keeps one number
        // whether or not the scan also carves.
        if (sibling->m_showName.ICmp(BString(u"Deep")) == 0)
            continue;
        // A name without a number adds 0, which blocks nothing because numbers given out start at
        // 1.
        shown.insert(partitionNumberOf(sibling->m_showName));
        if (std::find(slotStarts.begin(), slotStarts.end(), sibling->m_start) == slotStarts.end())
            ++outside;
    }
    // With slots 1 and 2 and one sibling outside them, already shown as 3, the next volume outside
    // the slots gets 2 + 1 + 1 = 4.
    unsigned number = slot ? slot : lastSlot + outside + 1;
    if (slot && shown.count(slot))
        number = lastSlot + outside + 1;
    // The count of outside volumes can land on a number already shown, for instance when restored
    // names have gaps, so it moves up to the first free one.
    while (shown.count(number))
        ++number;
    return number;
}

// Both bounds are positions in the source, not offsets in this device. The new child belongs to
// this device, so the caller must not release it. Returns null when the range is empty after
// clipping or the file cannot be opened.
IBDevice* BCDevice::CreateChild(unsigned long long start, unsigned long long end, unsigned int clusterSize,
                                unsigned long long firstClusterOffset, BFileSystemType fileSystemType)
{
    // Children keep the end clipped to this device, so a volume that runs past
    // the medium is looked up by its clipped end or it is made a second time.
    const unsigned long long limitedEnd = std::min(end, m_end);
    if (m_resumed) {
        if (BCDevice* found = findResumedChild(start, limitedEnd, clusterSize, firstClusterOffset, fileSystemType))
            return found;
    }
    if (!m_file || start >= limitedEnd)
        return nullptr;
    BDeviceType childType = m_type;
    // A type without a volume counterpart leaves childType as it is, so the child then keeps this
    // device's type.
    GetVolumeType(childType);

    BCDevice* child = GetInstance(childType);
    child->m_deviceName = m_deviceName;
    child->m_clusterSize = clusterSize;
    child->m_firstClusterOffset = firstClusterOffset;
    child->m_fileSystemType = fileSystemType;
    child->m_sectorSize = m_sectorSize;
    child->m_removable = m_removable;
    // This makes Open below keep the window and geometry set here instead of detecting them anew.
    child->m_opened = m_opened;
    child->m_start = start;
    child->m_end = limitedEnd;
    child->m_size = limitedEnd - start;
    if (!child->Open(m_file)) {
        child->Release();
        return nullptr;
    }
    BString place;
    // The number is taken before SetChild links the child in; otherwise the child would count as
    // its own sibling and block its own slot number.
    place.Number(childNumber(start), 10);
    child->m_showName =
        BString("Partition") + place + BString("(") + GetFileSystemName(fileSystemType) + BString(")");
    // A found partition's analyser files its volume under a child of its own
    // at the same place: that is the partition itself, under its own name.
    if (m_parent && start == m_start && fileSystemType == m_fileSystemType)
        child->m_showName = m_showName;
    SetChild(child);
    return child;
}

// Appends to the end of the chain, so children keep the order in which they were found. The child
// must be a BCDevice, as the cast does not check it.
void BCDevice::SetChild(IBDevice* child)
{
    if (!child)
        return;
    child->SetParent(this);
    auto* device = static_cast<BCDevice*>(child);
    if (!m_child) {
        m_child = device;
        m_childCount = 1;
        return;
    }
    BCDevice* last = m_child;
    for (;;) {
        // A child already in the chain is left where it is and not counted again; linking it twice
        // would close the chain into a ring.
        if (last == device)
            return;
        if (!last->m_brother)
            break;
        last = last->m_brother;
    }
    last->SetBrother(device);
    ++m_childCount;
}

void BCDevice::SetBrother(IBDevice* brother) { m_brother = static_cast<BCDevice*>(brother); }

// Empties the catalogue and frees the whole chain of children while the device itself stays open.
// With no children left to match, the resume lookup is switched off too.
void BCDevice::ClearFile()
{
    m_resumed = false;
    if (m_fileManager)
        m_fileManager->ClearFile();
    if (m_child)
        m_child->Release();
    m_child = nullptr;
    m_childCount = 0;
}

// From here on CreateChild returns a matching child that already exists instead of making another.
// The switch goes down the whole tree, since children create volumes as well.
void BCDevice::EnableResumeMerge()
{
    m_resumed = true;
    if (m_fileManager)
        m_fileManager->EnableResumeMerge();
    for (BCDevice* child = m_child; child; child = child->m_brother)
        child->EnableResumeMerge();
}

// An image answers with the name of the device it was taken from, as stored in its trailer, or
// "NoName" for a raw image.
BString BCDevice::GetName() { return isImageType(m_type) ? m_sourceName : m_deviceName; }

BString BCDevice::GetFileSystemName(BFileSystemType type)
{
    // BFsUnknown as the argument means this device's own type, so "Unknown" comes back only when
    // that is unknown too.
    if (type == BFsUnknown)
        type = m_fileSystemType;
    switch (type) {
    case BFsUnknown:
        return BString("Unknown");
    case BFsNTFS:
        return BString("NTFS");
    case BFsFAT32:
        return BString("FAT32");
    case BFsFAT16:
        return BString("FAT16");
    case BFsExFAT:
        return BString("ExFAT");
    case BFsHFSP:
        return BString("HFSP");
    }
    // Reached for a number none of the cases covers, which an image trailer can carry.
    return BString();
}

bool BCDevice::Compare(BString name, unsigned long long start, unsigned long long end, unsigned int clusterSize,
                       unsigned long long firstClusterOffset)
{
    return m_deviceName.ICmp(name) == 0 && m_start == start && m_end == end &&
           m_firstClusterOffset == firstClusterOffset && m_clusterSize == clusterSize;
}

// Tries the boot sector checks in table order and takes the first match, so the order decides if
// two of them would accept the same sector. The outputs change only on a match.
bool BCDevice::GetVolumeInfor(IBDevice* device, unsigned int& clusterSize, unsigned long long& firstClusterOffset,
                              unsigned long long& size, BFileSystemType& fileSystemType)
{
    if (!device)
        return false;
    using Check = bool (*)(IBDevice*, unsigned int&, unsigned long long&, unsigned long long&);
    struct Probe {
        Check check;
        BFileSystemType type;
    };
    static constexpr Probe probes[] = {
        {&BCCNTFS::AnalyzeDbr, BFsNTFS},  {&BCFAT32::AnalyzeDbr, BFsFAT32}, {&BCExFat::AnalyzeDbr, BFsExFAT},
        {&BCHFSP::AnalyzeDbr, BFsHFSP},   {&BCFAT16::AnalyzeDbr, BFsFAT16},
    };
    for (const Probe& probe : probes) {
        // Fresh variables for each probe keep values left by one that failed from reaching the
        // caller or the next probe.
        unsigned int foundClusterSize = 0;
        unsigned long long foundFirstCluster = 0, foundSize = 0;
        if (probe.check(device, foundClusterSize, foundFirstCluster, foundSize)) {
            clusterSize = foundClusterSize;
            firstClusterOffset = foundFirstCluster;
            size = foundSize;
            fileSystemType = probe.type;
            return true;
        }
    }
    return false;
}

bool BCDevice::ReadBootSector(IBDevice* device, std::vector<unsigned char>& sector)
{
    if (!device)
        return false;
    // The size comes from the device and sets the buffer's length, so an unusable one is refused
    // before anything is allocated.
    const unsigned size = device->GetSectorSize();
    if (size < kMinBootSectorSize || size > kMaxBootSectorSize || !std::has_single_bit(size))
        return false;
    sector.assign(size, 0);
    // Unclipped, so that it works while Open is still probing and has not set m_end yet.
    return device->Read(0, sector.data(), size, false);
}

bool BCDevice::IsBootSector(const std::vector<unsigned char>& sector, unsigned textOffset, const char* text)
{
    const size_t length = std::strlen(text);
    // At least 512 bytes are needed for the two signature bytes, which stand at 510 and 511 even
    // in a larger sector.
    if (sector.size() < kMinBootSectorSize || textOffset + length > sector.size())
        return false;
    if (sector[510] != 0x55 || sector[511] != 0xAA)
        return false;
    for (size_t i = 0; i < length; ++i) {
        if (std::toupper(sector[textOffset + i]) != std::toupper((unsigned char)text[i]))
            return false;
    }
    return true;
}

bool BCDevice::VolumeBytes(IBDevice* device, unsigned long long count, unsigned long long unit,
                           unsigned long long& bytes)
{
    // Dividing the maximum avoids the overflow it tests for: 2^55 sectors of 512 bytes would make
    // 2^64, and the limit for that unit is 2^55 - 1. `bytes` is left alone on failure.
    if (!device || count == 0 || unit == 0 || count > std::numeric_limits<unsigned long long>::max() / unit)
        return false;
    bytes = count * unit;
    return true;
}

void BCDevice::GetVolumeBrief(BVolumeBrief& brief)
{
    brief.device = this;
    brief.size = m_size;
    brief.start = m_start;
    brief.end = m_end;
    brief.firstClusterOffset = m_firstClusterOffset;
    brief.clusterSize = m_clusterSize;
    brief.reserved1 = m_reserved1;
    brief.reserved2 = m_reserved2;
    brief.reservedByte = m_reservedByte;
    brief.fileSystemType = m_fileSystemType;
}

// Takes back the window and geometry only. The reserved values in the brief are not applied, so a
// caller restoring them uses SetReserved.
void BCDevice::SetVolumeBrief(const BVolumeBrief& brief)
{
    m_size = brief.size;
    m_start = brief.start;
    m_end = brief.end;
    m_firstClusterOffset = brief.firstClusterOffset;
    m_clusterSize = brief.clusterSize;
    m_fileSystemType = brief.fileSystemType;
}

void BCDevice::SetReserved(uint32_t word1, uint32_t word2, uint8_t byte)
{
    m_reserved1 = word1;
    m_reserved2 = word2;
    m_reservedByte = byte;
}

void BCDevice::GetReserved(uint32_t& word1, uint32_t& word2, uint8_t& byte) const
{
    word1 = m_reserved1;
    word2 = m_reserved2;
    byte = m_reservedByte;
}

bool BCDevice::IsVolume() const { return inMask(m_type, kIsVolumeMask); }

bool BCDevice::IsDisk() const { return inMask(m_type, kIsDiskMask); }

// Maps a disk type to the volume type of the same family and leaves a volume type as it is. An
// unlisted type is not changed and gives false.
bool BCDevice::GetVolumeType(BDeviceType& type)
{
    switch (type) {
    case BDeviceLocalDisk:
    case BDeviceLocalVolume:
        type = BDeviceLocalVolume;
        return true;
    case BDeviceOtherDisk:
    case BDeviceOtherVolume:
        type = BDeviceOtherVolume;
        return true;
    case BDeviceRemoteDisk:
    case BDeviceRemoteVolume:
        type = BDeviceRemoteVolume;
        return true;
    case BDeviceImageFile:
    case BDeviceImageDisk:
    case BDeviceImageVolume:
        type = BDeviceImageVolume;
        return true;
    default:
        return false;
    }
}

// Chooses what kind of image a device becomes. A type in neither set gives false, and CreateImg
// then refuses before it opens its target.
bool BCDevice::TransformType(BDeviceType& type)
{
    if (inMask(type, kDiskSetMask)) {
        type = BDeviceImageDisk;
        return true;
    }
    if (inMask(type, kVolumeSetMask)) {
        type = BDeviceImageVolume;
        return true;
    }
    return false;
}

bool BCDevice::GetImgInfor(IBFile* file, BImgFileFlag& flag)
{
    if (!file)
        return false;
    const unsigned long long size = file->Size();
    // A file no longer than the trailer has no room for data, and the subtraction below would wrap
    // for a shorter one.
    if (size <= kImageTrailerSize)
        return false;
    unsigned char trailer[kImageTrailerSize];
    if (file->Read(reinterpret_cast<char*>(trailer), kImageTrailerSize, size - kImageTrailerSize) !=
        kImageTrailerSize)
        return false;
    if (ReadLE32(trailer) != kImageTrailerMagic)
        return false;
    // Fields are decoded one at a time from fixed offsets, so neither host byte order nor struct
    // padding matters. They go into a local first, leaving `flag` untouched if the trailer is
    // refused.
    BImgFileFlag read{};
    read.magic = kImageTrailerMagic;
    read.type = ReadLE32(trailer + kTrailerType);
    read.size = ReadLE64(trailer + kTrailerSize);
    read.sectorSize = ReadLE32(trailer + kTrailerSectorSize);
    read.clusterSize = ReadLE32(trailer + kTrailerClusterSize);
    read.firstClusterOffset = ReadLE64(trailer + kTrailerFirstCluster);
    read.fileSystemType = ReadLE32(trailer + kTrailerFileSystem);
    getName(trailer + kTrailerDeviceName, kDeviceNameUnits, read.deviceName);
    getName(trailer + kTrailerShowName, kShowNameUnits, read.showName);
    read.zero = ReadLE32(trailer + kTrailerFlagBytes - 4);
    // A trailer that would leave the device without a usable geometry is not ours.
    if (!plausibleTrailer(read))
        return false;
    flag = read;
    return true;
}

bool BCDevice::copyToImage(IBFile* target, char* buffer, unsigned long long offset, unsigned length)
{
    // Only the source position includes m_start: a partition starting at 1 MiB is copied to byte 0
    // of its image.
    if (m_file->Read(buffer, length, m_start + offset) != length)
        return false;
    return target->Write(buffer, length, offset) == length;
}

bool BCDevice::writeImageTrailer(IBFile* target, BDeviceType imageType)
{
    // Zeroed because putName relies on it for terminators and for names it leaves out.
    unsigned char trailer[kImageTrailerSize] = {};
    putLE32(trailer, kImageTrailerMagic);
    putLE32(trailer + kTrailerType, imageType);
    putLE64(trailer + kTrailerSize, m_size);
    putLE32(trailer + kTrailerSectorSize, m_sectorSize);
    putLE32(trailer + kTrailerClusterSize, m_clusterSize);
    putLE64(trailer + kTrailerFirstCluster, m_firstClusterOffset);
    putLE32(trailer + kTrailerFileSystem, m_fileSystemType);
    putName(trailer + kTrailerDeviceName, kDeviceNameUnits, m_deviceName);
    putName(trailer + kTrailerShowName, kShowNameUnits, m_showName);
    // Written at m_size, right behind the data, which puts it in the last kImageTrailerSize bytes
    // of the resized file, where GetImgInfor looks for it.
    return target->Write(reinterpret_cast<char*>(trailer), kImageTrailerSize, m_size) == kImageTrailerSize;
}

// Copies the device chunk by chunk into `target` and adds the trailer last. Any failure or a stop
// once the target is open closes and deletes it, so no partial image remains in use.
bool BCDevice::CreateImg(IBFile* target, BICallback* callback)
{
    BDeviceType imageType = m_type;
    if (!target || !TransformType(imageType))
        return false;
    if (!target->Open(BFileReadWrite, BDeviceImageFile))
        return false;
    auto fail = [target] {
        target->Close();
        target->Delete();
        return false;
    };
    // The full length is set before copying, so a target that cannot be given that length fails at
    // once.
    if (!m_file || !target->Resize(m_size + kImageTrailerSize))
        return fail();
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kImageChunk]);
    if (!buffer)
        return fail();

    // A chunk that cannot be read whole fails the image: a copy with holes
    // must never pass for a faithful one.
    const unsigned long long whole = m_size - m_size % kImageChunk;
    for (unsigned long long offset = 0; offset < whole; offset += kImageChunk) {
        if (!copyToImage(target, buffer.get(), offset, kImageChunk))
            return fail();
        if (callback) {
            // A stop is noticed only between whole chunks, not during the remainder or the
            // trailer.
            if (callback->IsStop())
                return fail();
            // The offset reported is where the chunk just copied begins, so the first report says
            // 0 and none reaches the full size.
            BImageProgress progress{offset, m_size};
            callback->Callback(this, BCallbackImageProgress, &progress);
        }
    }
    const unsigned remainder = unsigned(m_size % kImageChunk);
    if (remainder && !copyToImage(target, buffer.get(), whole, remainder))
        return fail();
    if (!writeImageTrailer(target, imageType))
        return fail();
    target->Close();
    return true;
}

bool BCDevice::Save(IBFile* file) { return BCScanState::Save(this, file); }

bool BCDevice::Save(BCSerialize*) { return true; }

bool BCDevice::Load(BCDevice*, BCSerialize*, BICallback*) { return true; }
