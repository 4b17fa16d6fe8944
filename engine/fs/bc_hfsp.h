#pragma once

#include <cstdint>

#include "engine/core/BCString.h"

class IBDevice;
class BFileInfor;
class BCBitmap;
class BCRunList;
struct BVolumeBrief;

// HFS+ on-disk structures. Every number is big-endian on disk; the Change*
// functions turn a structure into host order in place.
#pragma pack(push, 1)

struct BCExtent {
    uint32_t startBlock;
    uint32_t blockCount;
};

struct BCForkData {
    uint64_t logicalSize;
    uint32_t clumpSize;
    uint32_t totalBlocks;
    BCExtent extents[8];
};

struct BCHFSPDbr {
    uint16_t signature;
    uint16_t version;
    uint32_t attributes;
    uint32_t lastMountedVersion;
    uint32_t journalInfoBlock;
    uint32_t createDate;
    uint32_t modifyDate;
    uint32_t backupDate;
    uint32_t checkedDate;
    uint32_t fileCount;
    uint32_t folderCount;
    uint32_t blockSize;
    uint32_t totalBlocks;
    uint32_t freeBlocks;
    uint32_t nextAllocation;
    uint32_t rsrcClumpSize;
    uint32_t dataClumpSize;
    uint32_t nextCatalogID;
    uint32_t writeCount;
    uint64_t encodingsBitmap;
    uint8_t finderInfo[32];
    BCForkData allocationFile;
    BCForkData extentsFile;
    BCForkData catalogFile;
    BCForkData attributesFile;
    BCForkData startupFile;
};

struct BCBTNodeDescriptor {
    uint32_t fLink;
    uint32_t bLink;
    int8_t kind;
    uint8_t height;
    uint16_t numRecords;
    uint16_t reserved;
};

struct BCBTHeaderRec {
    uint16_t treeDepth;
    uint32_t rootNode;
    uint32_t leafRecords;
    uint32_t firstLeafNode;
    uint32_t lastLeafNode;
    uint16_t nodeSize;
    uint16_t maxKeyLength;
    uint32_t totalNodes;
    uint32_t freeNodes;
    uint16_t reserved1;
    uint32_t clumpSize;
    uint8_t btreeType;
    uint8_t keyCompareType;
    uint32_t attributes;
    uint32_t reserved3[16];
};

// Catalog key; nameLength UTF-16 units follow.
struct BCItemHead {
    uint16_t keyLength;
    uint32_t parentID;
    uint16_t nameLength;
    uint16_t name[255];
};

struct BCHPSPFolderInfor {
    int16_t recordType;
    uint16_t flags;
    uint32_t valence;
    uint32_t folderID;
    uint32_t createDate;
    uint32_t contentModDate;
    uint32_t attributeModDate;
    uint32_t accessDate;
    uint32_t backupDate;
    uint8_t permissionsAndFinderInfo[48];
    uint32_t textEncoding;
    uint32_t reserved;
};

struct BCHPSPFileInfor {
    int16_t recordType;
    uint16_t flags;
    uint32_t reserved1;
    uint32_t fileID;
    uint32_t createDate;
    uint32_t contentModDate;
    uint32_t attributeModDate;
    uint32_t accessDate;
    uint32_t backupDate;
    uint8_t permissionsAndFinderInfo[48];
    uint32_t textEncoding;
    uint32_t reserved2;
    BCForkData dataFork;
    BCForkData resourceFork;
};

#pragma pack(pop)

static_assert(sizeof(BCForkData) == 80);
static_assert(sizeof(BCHFSPDbr) == 512);
static_assert(sizeof(BCBTNodeDescriptor) == 14);
static_assert(sizeof(BCBTHeaderRec) == 106);
static_assert(sizeof(BCHPSPFolderInfor) == 88);
static_assert(sizeof(BCHPSPFileInfor) == 248);

// Reader of HFS+ on-disk structures. Stateless: every operation is static.
class BCHFSP {
public:
    static constexpr unsigned kHeaderOffset = 1024;
    static constexpr uint32_t kRootFolderID = 2;

    static void Change(void* p, int n);
    static void ChangeHFSPlusVolumeHeader(BCHFSPDbr* header);
    static void ChangeForkData(BCForkData* fork);
    static void ChangeBTNodeDescriptor(BCBTNodeDescriptor* descriptor);
    static void ChangeBTHeaderRe(BCBTHeaderRec* header);
    // Converts the key length, parent ID and name length, and as many name
    // units as the name length says (at most 255).
    static void ChangeItemHead(BCItemHead* key);
    static void ChangeHPSPFolderInfor(BCHPSPFolderInfor* folder);
    static void ChangeHPSPFileInfor(BCHPSPFileInfor* file);

    // Both values in host order.
    static bool SignatureAndLastMountedVersion(unsigned short signature, unsigned int version);
    static bool IsLogVolume(BCHFSPDbr* header);
    // Recognises an HFS+ volume header 1,024 bytes into the device.
    static bool AnalyzeDbr(IBDevice* device, unsigned int& blockSize, unsigned long long& firstClusterOffset,
                           unsigned long long& volumeSize);
    // A main or alternate volume header found at a byte offset of the device,
    // confirmed by the header nodes of its B-tree files.
    static bool StrictAnalyzeDbr(IBDevice* device, unsigned long long offset, unsigned char* sector, int size,
                                 BVolumeBrief& brief);
    static bool Check_B_Tree(IBDevice* device, unsigned long long offset);
    static bool GetNodeSize(IBDevice* device, unsigned long long offset, unsigned int& size);
    static bool IsValidNodeHead(unsigned char* node, unsigned int size);
    static bool IsValidNodeTail(unsigned char* data, unsigned int size);
    // Turns record `index` of a catalog leaf node into a catalogue node: a
    // folder or a file with the extents of its data fork. False for any other
    // record (threads, other trees) and for records that do not fit the node.
    // recordType, when given, receives the record's type.
    static bool AnalyzeNode(unsigned char* node, unsigned int size, unsigned int index, unsigned int* recordType,
                            BFileInfor** out, BCBitmap* bitmap);
    // A catalog key that fits in `size` bytes.
    static bool CheckItemHead(BCItemHead* key, unsigned int size);
    static BCRunList* MakeRunList(BCForkData* fork);
    // The volume name: the name in the root folder's record, the first
    // record of the catalog's first leaf node. The header in host order.
    static bool GetVolumeName(IBDevice* device, unsigned long long volumeStart, const BCHFSPDbr& header,
                              BString& name);
};
