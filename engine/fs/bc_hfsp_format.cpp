/*
 * Turns scanned sectors into HFS+ child volumes and into folders and files for their catalogues.
 * Analyze tests each unclaimed sector first as a volume header, then as the last sector of a
 * B-tree node whose records it decodes. Decoded entries wait in a queue under their node's device
 * offset. During the scan they go to the volume that held them when queued; AnalyzeFinish matches
 * the rest by byte range, frees what no volume takes and then closes the catalogues. When the
 * device is itself an HFS+ volume, one child covers it and headers found later are ignored.
 */
#include "engine/fs/bc_hfsp_format.h"

#include <algorithm>
#include <cstring>

#include "engine/core/BCFileManager.h"
#include "engine/core/BCSmallFunction.h"
#include "engine/fs/bc_hfsp.h"

namespace {

// The queue is emptied during the scan only when a buffer starts exactly on a multiple of 1 GiB.
constexpr unsigned long long kHandOutStep = 1ull << 30;

// A node descriptor whose record table fits the node; random sectors that
// happen to end in 00 0E rarely pass.
bool plausibleNode(const unsigned char* node, unsigned size)
{
    const int8_t kind = int8_t(node[8]);
    // The table at the node's end has one 16-bit offset for each record and one for the free
    // space. A 4,096-byte node leaves 4,082 bytes behind its descriptor, so 2,040 records are the
    // limit. The size must exceed the descriptor's 14 bytes, or the subtraction wraps;
    // nodeSizeAfter gives at least a sector.
    const unsigned records = ReadBE16(node + 10);
    return kind >= -1 && kind <= 2 && ReadBE16(node + 12) == 0 && records > 0 &&
           2 * (records + 1) <= size - sizeof(BCBTNodeDescriptor);
}

// The volume's name is kept as the child's label.
void setVolumeName(IBDevice* child, const unsigned char* sector)
{
    BCHFSPDbr header;
    // The swap to host order is done on a copy, because the caller still tests the same sector as
    // a node's tail.
    std::memcpy(&header, sector, sizeof header);
    BCHFSP::ChangeHFSPlusVolumeHeader(&header);
    BString name;
    if (BCHFSP::GetVolumeName(child, 0, header, name))
        static_cast<BCDevice*>(child)->SetVolumeLabel(name);
}

} // namespace

BCHfspFormat::BCHfspFormat(IBDevice* device, BICallback* callback) : m_device(device), m_callback(callback)
{
    if (!device)
        return;
    m_deviceSize = device->GetSize();
    m_deviceStart = static_cast<BCDevice*>(device)->GetStartOffset();
    m_sectorSize = device->GetSectorSize();
    // Runs last, as it takes the end of the volume from m_deviceSize.
    m_selfVolume = CreateSelfDevice();
}

BCHfspFormat::~BCHfspFormat()
{
    freeQueued();
    clearVolumes();
}

void BCHfspFormat::Release() { delete this; }

void BCHfspFormat::Clear()
{
    freeQueued();
    clearVolumes();
}

bool BCHfspFormat::CreateSelfDevice()
{
    if (!m_device || m_device->GetFileSystemType() != BFsHFSP)
        return false;
    BVolumeBrief brief;
    static_cast<BCDevice*>(m_device)->GetVolumeBrief(brief);
    // The child is placed with the brief's own positions, so this call must come before start and
    // end are overwritten below.
    IBDevice* child = m_device->CreateChild(brief.start, brief.end, brief.clusterSize, brief.firstClusterOffset,
                                            BFsHFSP);
    if (!child)
        return false;
    child->SetShowName(m_device->GetShowName());
    // Kept in the device's own offsets, at which the scan finds entries.
    brief.start = 0;
    brief.end = m_deviceSize;
    addVolume(child, brief);
    return true;
}

BCHfspFormat::Volume* BCHfspFormat::addVolume(IBDevice* child, const BVolumeBrief& brief)
{
    BFileManager* catalogue = catalogueOf(child);
    catalogue->SetCallback(m_callback);
    // Catalog records name the root folder by its ID.
    catalogue->SetRootID(BCHFSP::kRootFolderID);
    Volume* v = new Volume;
    v->device = child;
    v->size = brief.size;
    v->start = brief.start;
    v->end = brief.end;
    v->clusterSize = brief.clusterSize;
    m_volumes.AddHead(v);
    return v;
}

bool BCHfspFormat::CreateChildDevice(unsigned long long offset, unsigned char* sector, unsigned int size)
{
    BVolumeBrief brief;
    if (m_selfVolume || !BCHFSP::StrictAnalyzeDbr(m_device, offset, sector, int(size), brief))
        return false;
    // A start that is already listed never gets a second child, whichever header led to it.
    for (auto* node = m_volumes.head; node; node = node->next) {
        Volume* known = node->value;
        if (known->start != brief.start)
            continue;
        if (known->reservedByte)
            return false;
        known->reservedByte = 1;
        return true;
    }
    if (brief.start >= brief.end || brief.start >= m_deviceSize)
        return false;
    // A device that begins at 1,048,576 with a volume at 4,096 gets a child at 1,052,672. The end
    // is cut to the device, since the header may claim more than is there.
    IBDevice* child = m_device->CreateChild(m_deviceStart + brief.start,
                                            m_deviceStart + std::min<unsigned long long>(brief.end, m_deviceSize), brief.clusterSize, 0,
                                            BFsHFSP);
    if (!child)
        return false;
    setVolumeName(child, sector);
    Volume* v = addVolume(child, brief);
    v->reserved2 = brief.reserved2;
    v->reservedByte = 1;
    return true;
}

bool BCHfspFormat::Analyze(unsigned long long offset, BCIAnalyzeBuffer* buffer)
{
    if (!m_device)
        return false;
    const bool walked =
        WalkUnclaimedSectors(*this, m_callback, offset, buffer, [&](unsigned j, unsigned char* sector, unsigned long long at) {
            const unsigned sectorSize = buffer->GetSecterSize();
            CreateChildDevice(at, sector, sectorSize);
            if (!BCHFSP::IsValidNodeTail(sector, sectorSize))
                return true;
            // The size comes from the node expected right behind this sector, as the tail alone
            // does not tell where its node began.
            unsigned size = 0;
            if (!nodeSizeAfter(at + sectorSize, sectorSize, size))
                return true;
            unsigned char* node = nodeEndingAt(buffer, j, at, size);
            if (!node || !plausibleNode(node, size))
                return true;
            // With 512-byte sectors, an 8,192-byte node whose last sector is at 19,968 ends at
            // 20,480 and starts at 12,288.
            analyzeNode(node, size, at + sectorSize - size);
            const unsigned sectors = std::max(1u, size / sectorSize);
            // A node that began in an earlier buffer has its claim cut to sector 0 of this one.
            const unsigned first = j + 1 >= sectors ? j + 1 - sectors : 0;
            ClaimSectors(buffer, first, j + 1 - first);
            return true;
        });
    if (walked && offset % kHandOutStep == 0 && m_volumes.count && !m_queued.empty())
        AddFilesToFileManager(false);
    return true;
}

// The size of the node that follows; when none follows, the size seen last,
// once.
bool BCHfspFormat::nodeSizeAfter(unsigned long long offset, unsigned int sectorSize, unsigned int& size)
{
    unsigned next = 0;
    if (BCHFSP::GetNodeSize(m_device, offset, next) && next >= sectorSize) {
        m_lastNodeSize = next;
        size = next;
        return true;
    }
    if (!m_lastNodeSize)
        return false;
    size = m_lastNodeSize;
    // The last node of a row has no follower but shares its neighbours' size. Clearing the value
    // limits this guess to one node.
    m_lastNodeSize = 0;
    return size >= sectorSize;
}

unsigned char* BCHfspFormat::nodeEndingAt(BCIAnalyzeBuffer* buffer, unsigned int sector, unsigned long long offset,
                                          unsigned int size)
{
    const unsigned long long endInBuffer = (unsigned long long)(sector + 1) * buffer->GetSecterSize();
    // The fourth 512-byte sector ends at 2,048, so a 4,096-byte node ending there starts before
    // the buffer and is read from the device. That copy lasts until the next such read.
    if (endInBuffer >= size)
        return buffer->GetBuffer(0) + (endInBuffer - size);
    const unsigned long long end = offset + buffer->GetSecterSize();
    if (end < size)
        return nullptr;
    m_nodeBuffer.resize(std::max<size_t>(m_nodeBuffer.size(), size));
    if (!m_device->Read(end - size, m_nodeBuffer.data(), size, true))
        return nullptr;
    return m_nodeBuffer.data();
}

void BCHfspFormat::analyzeNode(unsigned char* node, unsigned int size, unsigned long long offset)
{
    const unsigned records = ReadBE16(node + 10);
    for (unsigned i = 0; i < records; ++i) {
        BFileInfor* found = nullptr;
        if (BCHFSP::AnalyzeNode(node, size, i, nullptr, &found, nullptr))
            SaveFileInfor(found, offset);
    }
}

void BCHfspFormat::SaveFileInfor(BFileInfor* node, unsigned long long offset)
{
    if (!node)
        return;
    // The queue owns the node from here on. A start of ~0 matches no volume, so such an entry
    // waits for the match by range.
    const Volume* v = volumeHolding(offset);
    m_queued.push_back({node, offset, v ? v->start : ~0ull});
}

void BCHfspFormat::AddFilesToFileManager(bool byRange)
{
    std::vector<Queued> waiting;
    for (const Queued& entry : m_queued) {
        Volume* target = nullptr;
        for (auto* node = m_volumes.head; node && !target; node = node->next) {
            Volume* v = node->value;
            if (byRange ? (v->start <= entry.offset && entry.offset < v->end) : v->start == entry.volumeStart)
                target = v;
        }
        if (target)
            catalogueOf(target->device)->AddFile(entry.node, BCAddNoCheck);
        else
            waiting.push_back(entry);
    }
    // Entries given to a catalogue leave the queue here, so freeQueued does not free them as well.
    m_queued.swap(waiting);
}

bool BCHfspFormat::AnalyzeFinish(bool)
{
    // A stopped scan drops its queue. Otherwise the match by range also reaches entries found
    // before their volume's header.
    if (!isStopped() && !m_queued.empty())
        AddFilesToFileManager(true);
    freeQueued();
    for (auto* node = m_volumes.head; node; node = node->next)
        catalogueOf(node->value->device)->FinishNoParentList(isStopped());
    return true;
}

BCHfspFormat::Volume* BCHfspFormat::volumeHolding(unsigned long long offset)
{
    for (auto* node = m_volumes.head; node; node = node->next) {
        if (node->value->start <= offset && offset < node->value->end)
            return node->value;
    }
    return nullptr;
}

void BCHfspFormat::clearVolumes()
{
    // Deletes the bookkeeping records and leaves the child devices alone.
    for (auto* node = m_volumes.head; node; node = node->next)
        delete node->value;
    m_volumes.Clear();
}

void BCHfspFormat::freeQueued()
{
    for (const Queued& entry : m_queued)
        BFileInfor::FreeFileInfor(entry.node);
    m_queued.clear();
}
