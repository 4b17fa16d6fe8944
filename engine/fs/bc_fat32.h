#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "engine/core/BCList.h"
#include "engine/core/BCString.h"

class IBDevice;
class BFileInfor;
class BCBitmap;
struct BVolumeBrief;

constexpr unsigned kFatEntrySize = 32;
constexpr unsigned char kFatAttrVolumeLabel = 0x08;
constexpr unsigned char kFatAttrLongName = 0x0F;
constexpr unsigned char kFatAttrDirectory = 0x10;
constexpr unsigned char kFatDeletedMark = 0xE5;
// A name of 255 UTF-16 units takes 20 long-name entries of 13.
constexpr unsigned kFatMaxLongNameEntries = 20;
// Fields of the FAT32 boot sector.
constexpr unsigned kFat32SectorsPerFat = 0x24;
constexpr unsigned kFat32BackupBootSector = 0x32;
constexpr unsigned kFat32FileSystemText = 0x52;

// A 32-byte short directory entry, read by byte offset.
struct ShortItem {
    unsigned char raw[kFatEntrySize];

    unsigned char Attributes() const { return raw[0x0B]; }
    bool IsDeleted() const { return raw[0] == kFatDeletedMark; }
    bool IsDirectory() const { return (raw[0x0B] & kFatAttrDirectory) != 0; }
    uint16_t CreationTime() const;
    uint16_t CreationDate() const;
    uint16_t AccessDate() const;
    uint16_t WriteTime() const;
    uint16_t WriteDate() const;
    uint32_t FirstCluster() const;
    uint32_t FileSize() const;
};

// A 32-byte long-name entry: 13 UTF-16 units of the name.
struct LongItem {
    unsigned char raw[kFatEntrySize];

    unsigned char Checksum() const { return raw[0x0D]; }
    uint16_t FirstCluster() const;
};

static_assert(sizeof(ShortItem) == kFatEntrySize && sizeof(LongItem) == kFatEntrySize);

// Where a FAT volume keeps its first allocation table: byte offset from the
// volume's start, bytes per entry (2 or 4) and the number of entries that
// stand for clusters of the volume.
struct BFatLayout {
    unsigned long long fatOffset = 0; // the first copy's
    unsigned long long copyBytes = 0; // from one copy to the next
    unsigned copies = 1;
    unsigned entryBytes = 0;
    unsigned long long entries = 0;
    unsigned rootCluster = 0; // FAT32 only
};

// The directory entries just before a stretch of entries, for a long name
// that begins before the stretch: fills `entries` with up to `count` of them
// in disk order (fewer where the directory starts). False when what lies
// before is not known; the name is then given only if it surely is whole.
using BFatEntriesBefore = std::function<bool(unsigned count, std::vector<unsigned char>& entries)>;

class CRepairHighPart;

// Reader of FAT32 on-disk structures. Stateless: every operation is static.
class BCFAT32 {
public:
    // Recognises a FAT32 boot sector in the device's sector 0.
    static bool AnalyzeDbr(IBDevice* device, unsigned int& clusterSize, unsigned long long& firstClusterOffset,
                           unsigned long long& volumeSize);
    static bool StrictAnalyzeDbr(IBDevice* device, unsigned long long offset, unsigned char* sector, int length,
                                 BVolumeBrief& brief);
    static bool CheckShortItem(const unsigned char* entry);
    static bool IsCharOrNumber(unsigned char c);
    static unsigned char GetCheckSum(const unsigned char* name, unsigned char& sum);
    static bool CheckDirBegin(const unsigned char* bytes, unsigned length, unsigned& parent, unsigned& own);
    static bool CheckDirItems(const unsigned char* bytes, unsigned length, bool& root);
    static bool GetNextCluster(IBDevice* device, unsigned fatOffset, unsigned cluster, unsigned& next);
    static BString GetsShortItemFileName(ShortItem* entry);
    static BString GetLongItemStr(const LongItem* entry);
    static int AnalyzeDirItem(IBDevice* device, unsigned char* bytes, unsigned length, unsigned& consumed,
                              BFileInfor** out, bool listAll, CRepairHighPart* repair,
                              const BFatEntriesBefore* before = nullptr, bool* inUse = nullptr);

    // The allocation table of a FAT16 or FAT32 boot sector.
    static bool GetFatLayout(const unsigned char* sector, unsigned sectorSize, bool fat32, BFatLayout& layout);
    // Reads `length` bytes at `at` inside the table: from the first copy, the
    // one in use; a later copy stands in only where it cannot be read.
    static bool ReadFat(IBDevice* volume, const BFatLayout& layout, unsigned long long at, void* buffer,
                        unsigned length);
    // One bit per cluster: set when the table holds a non-zero entry for it.
    static bool LoadAllocationMap(IBDevice* volume, const BFatLayout& layout, BCBitmap& map);
    // Gives a file whose first cluster the table marks free the free clusters
    // that follow it, as many as its size needs: a deleted file written
    // around clusters that were in use then (and still are) comes back whole.
    // Leaves the node alone when its first cluster is in use or the free
    // clusters run out before the end of the volume.
    static bool TakeFreeClusters(BCBitmap& map, unsigned long long entries, BFileInfor* node);
    // The node's run list becomes these {first cluster, count} extents;
    // false (the node unchanged) when memory runs out.
    static bool SetRuns(BFileInfor* node, const std::vector<std::pair<unsigned long long, unsigned long long>>& extents);
};

// Guesses the upper 16 bits of the first cluster that deleted FAT32 entries
// often lose, from the clusters seen last.
class CRepairHighPart {
public:
    static constexpr unsigned kWindow = 10;
    static constexpr unsigned kDirCandidates = 50;

    explicit CRepairHighPart(IBDevice* device);
    CRepairHighPart(const CRepairHighPart&) = delete;
    CRepairHighPart& operator=(const CRepairHighPart&) = delete;
    ~CRepairHighPart();

    void UpdateCluster(unsigned cluster);
    void RepairFile(unsigned& cluster, unsigned size);
    void RepairDir(unsigned& cluster);
    static void HighAdd(unsigned& cluster);
    static bool CmpLow(unsigned a, unsigned b);

private:
    bool InsideDevice(unsigned cluster) const;
    // The first entry of `candidate` names a cluster with the lower half of `cluster`.
    bool StartsFolder(unsigned candidate, unsigned cluster);

    BList<unsigned> m_window;
    IBDevice* m_device;
    unsigned char* m_sector;
    unsigned m_sectorSize;
    unsigned m_clusterSize;
};
