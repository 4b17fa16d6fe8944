#pragma once

#include <cstdint>

class IBDevice;
class BFileInfor;
class BCBitmap;
struct BVolumeBrief;

// One 32-byte directory entry; the first byte is its type.
struct BC_UserItem {
    unsigned char type;
    unsigned char body[31];
};

// What following clusters through the FAT needs to know of a volume. The
// allocation bitmap is loaded on first need into the caller's object.
struct BCExFatChain {
    IBDevice* volume = nullptr;       // cluster c lies at c x cluster size through ReadEx
    unsigned long long fatOffset = 0; // byte offset of the FAT from the volume start; 0 unknown
    unsigned int clusterCount = 0;    // clusters of the heap, numbered from 2
    unsigned int rootCluster = 0;     // where the bitmap entry is found
    BCBitmap* bitmap = nullptr;       // bit n = cluster n + 2; owned by the caller
    bool bitmapTried = false;
    bool bitmapLoaded = false;
};

// How a FAT lookup ended.
enum BCExFatLink {
    BCExFatLinkNext,   // next holds the following cluster
    BCExFatLinkEnd,    // end of chain or bad cluster
    BCExFatLinkBroken, // unreadable, free or out of range: the chain cannot be followed
};

// Reader of exFAT on-disk structures. Stateless: every operation is static.
// A found node's fragment bit (0x40) marks data chained through the FAT; data
// without it lies in consecutive clusters.
class BCExFat {
public:
    static constexpr unsigned kEntrySize = 32;
    // Boot-sector fields.
    static constexpr unsigned kFatOffset = 80;
    static constexpr unsigned kClusterCount = 92;
    static constexpr unsigned kRootCluster = 96;
    // Cluster numbers start here; 0 and 1 name no cluster.
    static constexpr unsigned kFirstDataCluster = 2;

    // Recognises an exFAT boot sector in the device's sector 0.
    static bool AnalyzeDbr(IBDevice* device, unsigned int& clusterSize, unsigned long long& firstClusterOffset,
                           unsigned long long& volumeSize);
    // A boot sector found at a byte offset of the device, confirmed by its
    // root directory; also accepts the backup boot sector.
    static bool StrictAnalyzeDbr(IBDevice* device, unsigned long long offset, unsigned char* sector, int size,
                                 BVolumeBrief& brief);
    // Parses the next entry set: 0 with a node in out, 1 when the data ends
    // before a set is complete, -1 when the data is not a directory.
    // Live files are passed over unless listAll; a node is labelled deleted
    // when its own entry is. dataLength, when given, receives the set's
    // allocated length in bytes.
    static int AnalyzeDirItem(IBDevice* device, unsigned char* data, unsigned int length, unsigned int& consumed,
                              BFileInfor** out, bool listAll, unsigned long long* dataLength = nullptr);
    static bool CheckItem(BC_UserItem* item);
    static bool IsVolumeRoot(unsigned char* data);

    static BCExFatLink GetNextCluster(IBDevice* volume, unsigned long long fatOffset, unsigned int clusterCount,
                                      unsigned int cluster, unsigned int& next);
    // Loads the allocation bitmap that the root directory's bitmap entry names.
    static bool LoadBitmap(IBDevice* volume, unsigned int rootCluster, unsigned int clusterCount, BCBitmap& bitmap);
    // The cluster after `cluster` in a deleted chain, whose FAT entries the
    // driver cleared: the next one the bitmap shows free (cluster + 1 when
    // there is no bitmap). False past the last cluster.
    static bool NextFreeCluster(BCExFatChain& chain, unsigned int cluster, unsigned int& next);
    // Gives a file node with the fragment bit the extents of its real
    // clusters: the FAT chain while it is intact, else, for a deleted file,
    // the free clusters from its first cluster on. Left with its single
    // extent when neither can be told.
    static void FollowChain(BCExFatChain& chain, BFileInfor* node);
};
