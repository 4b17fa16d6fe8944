/*
 * Reads HFS+ structures: volume headers, B-tree headers and the folder and file records of
 * catalogue leaf nodes. Disk data is big-endian, so a structure is copied out, swapped by its
 * Change function and only then used, while single raw fields go through the ReadBE helpers.
 * AnalyzeDbr takes a header at its fixed place; StrictAnalyzeDbr tests one found anywhere by the
 * B-trees it points to. AnalyzeNode turns one record into a file node through locateRecord,
 * readKey and the maker for its type, and GetVolumeName uses the first two of these steps on the
 * root folder's record.
 */
#include "engine/fs/bc_hfsp.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "engine/core/BCDevice.h"
#include "engine/core/BCFileManager.h"
#include "engine/core/BCSmallFunction.h"
#include "engine/core/BCTime.h"

namespace {

constexpr unsigned kVolumeHeaderSize = 512;
// Like the other field positions here, a byte offset into the raw, still big-endian volume header.
constexpr unsigned kLastMountedVersion = 8;
constexpr unsigned kBlockSizeField = 40;
constexpr unsigned kTotalBlocks = 44;
constexpr unsigned kMinBlockSize = 512;
constexpr unsigned kJournaledBit = 1u << 13;
// A B-tree node opens with a 14-byte descriptor, so its first record starts here; locateRecord and
// IsValidNodeTail rely on it.
constexpr unsigned kFirstRecordOffset = 14;
constexpr unsigned kMaxNodeSize = 32768;
constexpr unsigned kCatalogHeaderRead = 4096;
constexpr int8_t kLeafNode = -1;
constexpr int8_t kHeaderNode = 1;
// A B-tree header node holds a fixed set: the header record, a user data record and a map record.
constexpr unsigned kHeaderRecords = 3;
constexpr uint32_t kRootParentID = 1;
constexpr int16_t kFolderRecord = 1;
constexpr int16_t kFileRecord = 2;
// Four bytes of parent ID and two of name length, as for an empty name; the key's own length field
// is not counted.
constexpr unsigned kMinKeyLength = 6;
constexpr unsigned kMaxNameUnits = 255;

// Widths of consecutive big-endian fields; a negative width skips bytes.
void swapFields(void* p, std::initializer_list<int> widths)
{
    // Swapping works in place and a second pass would bring back the disk order, so a structure
    // must be swapped exactly once. The widths must stay within the structure.
    auto* at = static_cast<unsigned char*>(p);
    for (int w : widths) {
        if (w > 0)
            BCHFSP::Change(at, w);
        at += w > 0 ? w : -w;
    }
}

// One record of a B-tree node: the catalog key and the data after it, both
// bounded by where the next record begins.
struct Record {
    // Both pointers lead into the caller's node buffer, which must outlive the record.
    const unsigned char* key;
    unsigned keyBytes;
    const unsigned char* data;
    unsigned dataBytes;
};

// Looks a record up in the offset table that grows backwards from the node's end. In a 4,096-byte
// node with 3 records, record 1 starts at the offset stored at 4,092 and ends at the one stored at
// 4,090.
bool locateRecord(const unsigned char* node, unsigned size, unsigned index, Record& record)
{
    if (size < sizeof(BCBTNodeDescriptor) + 2 || ReadBE16(node + size - 2) != kFirstRecordOffset)
        return false;
    const unsigned records = ReadBE16(node + 10);
    // The table has one entry more than there are records, marking the start of the free space, so
    // the last record has an end as well.
    if (index >= records || 2 * (records + 1) > size - sizeof(BCBTNodeDescriptor))
        return false;
    const unsigned tableStart = size - 2 * (records + 1);
    const unsigned from = ReadBE16(node + size - 2 * (index + 1));
    const unsigned to = ReadBE16(node + size - 2 * (index + 2));
    // A record may not be empty, run backwards or reach into the table, which starts at 4,088 in
    // the example above.
    if (from < kFirstRecordOffset || from + 10 > size || to <= from || to > tableStart)
        return false;
    const unsigned keyLength = ReadBE16(node + from);
    // The stored key length leaves out its own two bytes, hence the 2 added here and below.
    if (keyLength < kMinKeyLength || 2 + keyLength > to - from)
        return false;
    record.key = node + from;
    record.keyBytes = 2 + keyLength;
    record.data = record.key + record.keyBytes;
    record.dataBytes = to - from - record.keyBytes;
    return true;
}

// A catalog key: its name fills the key exactly.
bool readKey(const Record& record, BCItemHead& key)
{
    std::memset(&key, 0, sizeof key);
    // A short key leaves the rest of the structure zero and a long one is cut to fit, so neither
    // buffer is overrun.
    std::memcpy(&key, record.key, std::min<size_t>(record.keyBytes, sizeof key));
    BCHFSP::ChangeItemHead(&key);
    return BCHFSP::CheckItemHead(&key, record.keyBytes);
}

// Needs a swapped key that has passed CheckItemHead, which bounds nameLength.
BString nameOfKey(const BCItemHead& key)
{
    std::u16string units;
    for (unsigned i = 0; i < key.nameLength; ++i)
        units.push_back(char16_t(key.name[i]));
    return BString(units.c_str(), int(units.size()));
}

// HFS+ dates count seconds from the start of 1904 in GMT, not from 1970.
unsigned long long timeOf(uint32_t hfsTime) { return BCTime::GMTTimeToCTime(hfsTime); }

BFileInfor* folderNode(const Record& record, const BCItemHead& key)
{
    if (record.dataBytes < sizeof(BCHPSPFolderInfor))
        return nullptr;
    BCHPSPFolderInfor folder;
    std::memcpy(&folder, record.data, sizeof folder);
    BCHFSP::ChangeHPSPFolderInfor(&folder);
    BFileInfor* node = BFileInfor::MakeFileInfor();
    if (!node)
        return nullptr;
    node->name = nameOfKey(key);
    node->id = folder.folderID;
    // The record's data gives only the folder's own ID; the parent is found in the key.
    node->parentId = key.parentID;
    node->attributes = BFileAttrFolder;
    node->createdTime = timeOf(folder.createDate);
    node->modifiedTime = timeOf(folder.contentModDate);
    return node;
}

BFileInfor* fileNode(const Record& record, const BCItemHead& key)
{
    if (record.dataBytes < sizeof(BCHPSPFileInfor))
        return nullptr;
    BCHPSPFileInfor file;
    std::memcpy(&file, record.data, sizeof file);
    BCHFSP::ChangeHPSPFileInfor(&file);
    BFileInfor* node = BFileInfor::MakeFileInfor();
    if (!node)
        return nullptr;
    node->name = nameOfKey(key);
    node->id = file.fileID;
    node->parentId = key.parentID;
    node->attributes = BFileAttrFile;
    // Size and run list describe the data fork alone; the resource fork adds nothing to either.
    node->size = file.dataFork.logicalSize;
    node->createdTime = timeOf(file.createDate);
    node->modifiedTime = timeOf(file.contentModDate);
    node->runList = BCHFSP::MakeRunList(&file.dataFork);
    return node;
}

// Device offset of byte `at` of a fork, through its eight extents.
bool forkOffset(const BCForkData& fork, unsigned blockSize, unsigned long long volumeStart, unsigned long long at,
                unsigned long long& offset)
{
    // With 4,096-byte blocks and extents of 2 blocks at 100 and 5 at 300, byte 10,000 passes the
    // first extent's 8,192 bytes and lies 1,808 bytes into block 300. Empty extents are passed
    // over, and a position beyond the last extent gives false.
    for (const BCExtent& extent : fork.extents) {
        const unsigned long long bytes = (unsigned long long)extent.blockCount * blockSize;
        if (at < bytes) {
            offset = volumeStart + (unsigned long long)extent.startBlock * blockSize + at;
            return true;
        }
        at -= bytes;
    }
    return false;
}

bool readHeaderRecord(IBDevice* device, unsigned long long offset, BCBTHeaderRec& header)
{
    // The header record follows the descriptor directly. The kind of node is not tested here;
    // StrictAnalyzeDbr has done that through Check_B_Tree before it calls.
    unsigned char head[sizeof(BCBTNodeDescriptor) + sizeof(BCBTHeaderRec)];
    if (!device->Read(offset, head, sizeof head, true))
        return false;
    std::memcpy(&header, head + sizeof(BCBTNodeDescriptor), sizeof header);
    BCHFSP::ChangeBTHeaderRe(&header);
    return true;
}

} // namespace

void BCHFSP::Change(void* p, int n)
{
    if (!p || n < 0 || n > 512)
        return;
    // Reverses whatever the host's byte order is, so the result is a host value on little-endian
    // machines.
    std::reverse(static_cast<unsigned char*>(p), static_cast<unsigned char*>(p) + n);
}

void BCHFSP::ChangeForkData(BCForkData* fork)
{
    // Logical size, clump size and block count, then eight pairs of start block and block count.
    if (fork)
        swapFields(fork, {8, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4});
}

void BCHFSP::ChangeHFSPlusVolumeHeader(BCHFSPDbr* header)
{
    if (!header)
        return;
    swapFields(header, {2, 2, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 8});
    ChangeForkData(&header->allocationFile);
    ChangeForkData(&header->extentsFile);
    ChangeForkData(&header->catalogFile);
    ChangeForkData(&header->attributesFile);
    ChangeForkData(&header->startupFile);
}

void BCHFSP::ChangeBTNodeDescriptor(BCBTNodeDescriptor* descriptor)
{
    if (descriptor)
        swapFields(descriptor, {4, 4, -1, -1, 2});
}

void BCHFSP::ChangeBTHeaderRe(BCBTHeaderRec* header)
{
    if (header)
        swapFields(header, {2, 4, 4, 4, 4, 2, 2, 4, 4, 2, 4, -1, -1, 4});
}

void BCHFSP::ChangeItemHead(BCItemHead* key)
{
    if (!key)
        return;
    // The name length has to be swapped before it can bound the loop. The cap keeps a damaged
    // length from leading past the name, since CheckItemHead runs only afterwards.
    swapFields(key, {2, 4, 2});
    const unsigned units = std::min<unsigned>(key->nameLength, kMaxNameUnits);
    for (unsigned i = 0; i < units; ++i)
        Change(reinterpret_cast<unsigned char*>(key) + offsetof(BCItemHead, name) + 2 * i, 2);
}

void BCHFSP::ChangeHPSPFolderInfor(BCHPSPFolderInfor* folder)
{
    if (folder)
        swapFields(folder, {2, 2, 4, 4, 4, 4, 4, 4, 4, -48, 4, 4});
}

void BCHFSP::ChangeHPSPFileInfor(BCHPSPFileInfor* file)
{
    if (!file)
        return;
    swapFields(file, {2, 2, 4, 4, 4, 4, 4, 4, 4, -48, 4, 4});
    ChangeForkData(&file->dataFork);
    ChangeForkData(&file->resourceFork);
}

bool BCHFSP::SignatureAndLastMountedVersion(unsigned short signature, unsigned int version)
{
    // Expects values already in host order. Both must match, because a two-byte signature alone
    // turns up too easily in arbitrary data.
    const bool knownSignature = signature == 0x482B || signature == 0x4858 || signature == 0x4244;
    const bool knownVersion = version == 0x4846534A || version == 0x31302E30 || version == 0x46534B21;
    return knownSignature && knownVersion;
}

bool BCHFSP::IsLogVolume(BCHFSPDbr* header)
{
    // Works on a swapped header only; in disk order the bit test would look at the wrong byte.
    return header && (header->attributes & kJournaledBit) && header->journalInfoBlock != 0;
}

bool BCHFSP::AnalyzeDbr(IBDevice* device, unsigned int& blockSize, unsigned long long& firstClusterOffset,
                        unsigned long long& volumeSize)
{
    if (!device)
        return false;
    unsigned char header[kVolumeHeaderSize];
    if (!device->Read(kHeaderOffset, header, kVolumeHeaderSize, false))
        return false;
    if (!SignatureAndLastMountedVersion(ReadBE16(header), ReadBE32(header + kLastMountedVersion)))
        return false;
    const unsigned block = ReadBE32(header + kBlockSizeField);
    if (block < kMinBlockSize || !std::has_single_bit(block))
        return false;
    unsigned long long size = 0;
    if (!BCDevice::VolumeBytes(device, ReadBE32(header + kTotalBlocks), block, size))
        return false;
    // The outputs are written only after every test has passed, so a failed call leaves them as
    // they were.
    blockSize = block;
    // HFS+ numbers its blocks from the volume's first byte, so block 0 lies at offset 0.
    firstClusterOffset = 0;
    volumeSize = size;
    return true;
}

bool BCHFSP::StrictAnalyzeDbr(IBDevice* device, unsigned long long offset, unsigned char* sector, int size,
                              BVolumeBrief& brief)
{
    if (!device || !sector || size < int(kVolumeHeaderSize))
        return false;
    if (!SignatureAndLastMountedVersion(ReadBE16(sector), ReadBE32(sector + kLastMountedVersion)))
        return false;
    BCHFSPDbr header;
    std::memcpy(&header, sector, sizeof header);
    ChangeHFSPlusVolumeHeader(&header);
    // Held in 64 bits so that products with 32-bit block numbers cannot wrap.
    const unsigned long long block = header.blockSize;
    const unsigned long long bytes = block * header.totalBlocks;
    if (block < kMinBlockSize || !std::has_single_bit(header.blockSize) || bytes == 0)
        return false;
    // The main and alternate headers carry the same layout, so the header alone does not tell
    // which one was found. A start is accepted when all three trees have their header nodes where
    // it puts them.
    auto treesAt = [&](unsigned long long start) {
        return Check_B_Tree(device, start + block * header.extentsFile.extents[0].startBlock) &&
               Check_B_Tree(device, start + block * header.catalogFile.extents[0].startBlock) &&
               Check_B_Tree(device, start + block * header.attributesFile.extents[0].startBlock);
    };
    // The main header lies 1,024 bytes into the volume, the alternate one
    // 1,024 bytes before its end; neither may put the start before the device.
    unsigned long long start = 0;
    // The main position is tried first. For an alternate header at 11,533,312 and a volume of
    // 10,485,760 bytes, the second branch gives 11,533,312 + 1,024 - 10,485,760 = 1,048,576 as the
    // start.
    if (offset >= kHeaderOffset && treesAt(offset - kHeaderOffset))
        start = offset - kHeaderOffset;
    else if (offset + kHeaderOffset >= bytes && treesAt(offset + kHeaderOffset - bytes))
        start = offset + kHeaderOffset - bytes;
    else
        return false;
    BCBTHeaderRec catalog;
    if (!readHeaderRecord(device, start + block * header.catalogFile.extents[0].startBlock, catalog))
        return false;
    const unsigned sectorSize = device->GetSectorSize();
    if (!sectorSize || !catalog.nodeSize || catalog.nodeSize % sectorSize)
        return false;
    brief = BVolumeBrief{};
    brief.size = bytes;
    brief.start = start;
    brief.end = start + bytes;
    brief.clusterSize = header.blockSize;
    // The brief carries the catalogue's node size in this field.
    brief.reserved2 = catalog.nodeSize;
    brief.fileSystemType = BFsHFSP;
    return true;
}

bool BCHFSP::Check_B_Tree(IBDevice* device, unsigned long long offset)
{
    const unsigned sectorSize = device ? device->GetSectorSize() : 0;
    // The descriptor and the header record must both fit in the one sector read below.
    if (sectorSize < sizeof(BCBTNodeDescriptor) + sizeof(BCBTHeaderRec))
        return false;
    std::vector<unsigned char> sector(sectorSize);
    if (!device->Read(offset, sector.data(), sectorSize, true))
        return false;
    BCBTNodeDescriptor descriptor;
    std::memcpy(&descriptor, sector.data(), sizeof descriptor);
    ChangeBTNodeDescriptor(&descriptor);
    if (descriptor.kind != kHeaderNode || descriptor.height != 0 || descriptor.bLink != 0 ||
        descriptor.numRecords != kHeaderRecords)
        return false;
    BCBTHeaderRec header;
    std::memcpy(&header, sector.data() + sizeof(BCBTNodeDescriptor), sizeof header);
    ChangeBTHeaderRe(&header);
    // Being a nonzero multiple of the sector size also keeps the subtraction in the next read from
    // wrapping.
    if (header.nodeSize == 0 || header.nodeSize > kMaxNodeSize || header.nodeSize % sectorSize)
        return false;
    // Fetches the node's last sector: with 8,192-byte nodes and 512-byte sectors it lies 7,680
    // bytes in. The buffer can be reused because the header has been copied out.
    if (!device->Read(offset + header.nodeSize - sectorSize, sector.data(), sectorSize, true))
        return false;
    return IsValidNodeTail(sector.data(), sectorSize);
}

bool BCHFSP::GetNodeSize(IBDevice* device, unsigned long long offset, unsigned int& size)
{
    if (!device)
        return false;
    std::vector<unsigned char> data(kMaxNodeSize);
    if (!device->Read(offset, data.data(), kMaxNodeSize, true))
        return false;
    // Sizes are tried from the smallest up and the first one that ends like a node is taken; when
    // none does, size keeps its old value.
    for (unsigned n = 512; n <= 16384; n *= 2) {
        if (IsValidNodeTail(data.data(), n)) {
            size = n;
            return true;
        }
    }
    return false;
}

bool BCHFSP::IsValidNodeHead(unsigned char* node, unsigned int size)
{
    return node && size >= sizeof(BCBTNodeDescriptor) && ReadBE16(node + 12) == 0 && node[8] <= 2;
}

bool BCHFSP::IsValidNodeTail(unsigned char* data, unsigned int size)
{
    // The last two bytes of a node are the big-endian offset of its record 0, so they must read 00
    // 0E, which is 14.
    return data && size >= 2 && data[size - 2] == 0x00 && data[size - 1] == kFirstRecordOffset;
}

bool BCHFSP::AnalyzeNode(unsigned char* node, unsigned int size, unsigned int index, unsigned int* recordType,
                         BFileInfor** out, BCBitmap*)
{
    if (!node || size == 0 || index >= size / 2 || size < sizeof(BCBTNodeDescriptor))
        return false;
    Record record;
    if (int8_t(node[8]) != kLeafNode || !locateRecord(node, size, index, record) || record.dataBytes < 2)
        return false;
    BCItemHead key;
    if (!readKey(record, key))
        return false;
    const int16_t type = int16_t(ReadBE16(record.data));
    // Set before the type is judged, so the caller also learns the type of a record, such as a
    // thread record, for which false is returned. The step through uint16_t prevents sign
    // extension: 0xFFFF stays 65,535.
    if (recordType)
        *recordType = unsigned(uint16_t(type));
    BFileInfor* made = nullptr;
    if (type == kFolderRecord)
        made = folderNode(record, key);
    else if (type == kFileRecord)
        made = fileNode(record, key);
    if (!made)
        return false;
    // A caller that passes out owns the node from here on; without out the call only tests the
    // record.
    if (out)
        *out = made;
    else
        BFileInfor::FreeFileInfor(made);
    return true;
}

bool BCHFSP::CheckItemHead(BCItemHead* key, unsigned int size)
{
    // Expects a swapped key. A name of three units needs a keyLength of 6 + 2 * 3 = 12 and a size
    // of at least 14.
    return key && key->nameLength <= kMaxNameUnits && key->keyLength == kMinKeyLength + 2u * key->nameLength &&
           2u + key->keyLength <= size;
}

BCRunList* BCHFSP::MakeRunList(BCForkData* fork)
{
    if (!fork)
        return nullptr;
    // The list is built in extent order and belongs to the caller. Null can mean a fork without
    // used extents as well as a failed allocation.
    BCRunList* first = nullptr;
    BCRunList* last = nullptr;
    for (const BCExtent& extent : fork->extents) {
        // Unused extent slots have a block count of zero and would only add empty runs.
        if (!extent.blockCount)
            continue;
        BCRunList* run = BCRunList::MakeRunList(BRunListNormal, 16);
        if (!run) {
            BCRunList::FreeAllNode(first);
            return nullptr;
        }
        run->SetExtent(extent.startBlock, extent.blockCount);
        (last ? last->next : first) = run;
        last = run;
    }
    return first;
}

// Catalogue keys sort by parent ID, and the root folder is the one entry under parent 1, so its
// record comes first in the first leaf and the name in its key is the volume's. The header must
// already be swapped, and name changes only on success.
bool BCHFSP::GetVolumeName(IBDevice* device, unsigned long long volumeStart, const BCHFSPDbr& header, BString& name)
{
    const BCForkData& catalog = header.catalogFile;
    unsigned long long at = 0;
    BCBTHeaderRec tree;
    if (!device || !forkOffset(catalog, header.blockSize, volumeStart, 0, at) || !readHeaderRecord(device, at, tree))
        return false;
    // The node size is bounded before it serves as a factor and as the buffer's length. With
    // 8,192-byte nodes, leaf node 3 starts at byte 24,576 of the catalogue file, which forkOffset
    // maps to the device.
    if (tree.nodeSize < 512 || tree.nodeSize > kMaxNodeSize ||
        !forkOffset(catalog, header.blockSize, volumeStart, (unsigned long long)tree.firstLeafNode * tree.nodeSize, at))
        return false;
    std::vector<unsigned char> node(tree.nodeSize);
    Record record;
    BCItemHead key;
    // The order of these tests matters: the buffer means something only after the read, the record
    // only once located, and the key only once checked.
    if (!device->Read(at, node.data(), tree.nodeSize, true) || int8_t(node[8]) != kLeafNode ||
        !locateRecord(node.data(), tree.nodeSize, 0, record) || !readKey(record, key) || key.parentID != kRootParentID)
        return false;
    name = nameOfKey(key);
    return true;
}
