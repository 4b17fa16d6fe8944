#include "engine/carve/bc_beep.h"

#include <algorithm>
#include <cstring>

#include "engine/core/BCDeviceUse.h"
#include "engine/core/BCFileManager.h"
#include "engine/core/BCSerialize.h"
#include "engine/carve/bc_analyze_file.h"
#include "engine/fs/bc_exfat_format.h"
#include "engine/fs/bc_fat32_format.h"
#include "engine/fs/bc_hfsp_format.h"
#include "engine/fs/bc_ntfs_format.h"

unsigned long long BCDeep::m_FileIndex = 0;
std::vector<unsigned long long> BCDeep::m_FileHeadIndex;
bool BCDeep::m_FileHeadIndexDirty = false;

namespace {

constexpr unsigned kDefaultSectorSize = 512;

BString carverDeviceName() { return BString("Deep"); }

} // namespace

BCDeep::BCDeep(IBDevice* device, BICallback* callback) : m_device(device), m_callback(callback)
{
    BCDevice* concrete = dynamic_cast<BCDevice*>(device);
    if (!concrete || !concrete->IsResumed())
        m_FileIndex = 0;
    if (concrete)
        m_fileManager = concrete->GetFileManager();
    if (device) {
        m_clusterSize = device->GetClusterSize();
        // Only what the device holds is scanned: the volume a boot sector
        // names may run far past the end of a truncated image.
        m_deviceSize = std::min(device->GetSize(), BCDevice::StoredSize(device));
        m_sectorSize = device->GetSectorSize();
    }
    if (m_sectorSize == 0)
        m_sectorSize = kDefaultSectorSize;
    m_reader = device;
    m_mediumSize = m_deviceSize;
    m_totalSectors = m_mediumSize / m_sectorSize;
    // A sector larger than a chunk still gets a one-sector chunk, so the scan
    // always moves forward.
    const unsigned sectors = std::max(1u, kChunkBytes / m_sectorSize);
    m_buffer = new BCAnalyzeBuffer(m_sectorSize, sectors);
}

BCDeep::~BCDeep()
{
    ClearParser();
    delete m_buffer;
}

void BCDeep::Release() { delete this; }

bool BCDeep::Save(IBFile* file) { return m_device && m_device->Save(file); }

unsigned int BCDeep::ChunkLength() const { return m_buffer->GetBufferLen(); }

bool BCDeep::IsCarverOnly() const { return m_parserTypes[0] == BCParserCarver && m_parserTypes[1] == BCParserNone; }

bool BCDeep::IsNtfsOnly() const { return m_parserTypes[0] == BCParserNTFS && m_parserTypes[1] == BCParserNone; }

bool BCDeep::IsNtfsAndCarver() const
{
    return m_parserTypes[0] == BCParserNTFS && m_parserTypes[1] == BCParserCarver &&
           m_parserTypes[2] == BCParserNone;
}

bool BCDeep::isNtfsDevice() const { return m_device && m_device->GetFileSystemType() == BFsNTFS; }

bool BCDeep::IsSingleKnownNtfsParser() const { return IsNtfsOnly() && isNtfsDevice() && m_parsers.count > 0; }

BCIAnalyze* BCDeep::parserAt(unsigned index) const
{
    return index < m_parsers.count ? m_parsers.GetAt(index) : nullptr;
}

BCIAnalyze* BCDeep::ntfsParser(unsigned* index) const
{
    for (unsigned i = 0; i < kMaxParsers && i < m_parsers.count; ++i) {
        if (m_parserTypes[i] == BCParserNTFS) {
            if (index)
                *index = i;
            return m_parsers.GetAt(i);
        }
    }
    return nullptr;
}

BCIAllocationMap* BCDeep::allocationMap() const { return dynamic_cast<BCIAllocationMap*>(ntfsParser()); }

void BCDeep::InitParser(BList<BCParserType>& types)
{
    for (unsigned i = 0; types.head && i < types.count && m_parsers.count < kMaxParsers; ++i)
        CreateParser(types.GetAt(i), m_device);
}

bool BCDeep::AddParser(BCParserType type, BCIAnalyze* parser)
{
    if (!parser)
        return false;
    if (m_parsers.count >= kMaxParsers) {
        parser->Release();
        return false;
    }
    m_parserTypes[m_parsers.count] = type;
    m_parsers.Append(parser);
    return true;
}

bool BCDeep::CreateParser(BCParserType type, IBDevice* device)
{
    switch (type) {
    case BCParserCarver:
        if (IBDevice* child = carverDevice()) {
            readMediumThrough(child);
            AddParser(type, new sy_CAnalyzeFile(child, m_callback));
        }
        break;
    case BCParserNTFS:
        AddParser(type, new BCNTFSFormat(device, m_callback));
        break;
    case BCParserFAT:
        AddParser(type, new BCFat32Format(device, m_callback));
        break;
    case BCParserExFAT:
        AddParser(type, new BCExfatFormat(device, m_callback));
        break;
    case BCParserHFSP:
        AddParser(type, new BCHfspFormat(device, m_callback));
        break;
    default:
        break;
    }
    return true;
}

// The carver works on a private child named "Deep" over the whole medium,
// whose clusters are sectors from the start of the device, so carved files
// never mix with the file-system results.
IBDevice* BCDeep::carverDevice()
{
    if (!m_device)
        return nullptr;
    IBDevice* child = m_device->GetChild();
    while (child && child->GetShowName().ICmp(carverDeviceName()) != 0)
        child = child->GetBrother();
    if (!child) {
        child = m_device->Clone();
        if (!child)
            return nullptr;
        m_device->SetChild(child);
        child->SetShowName(carverDeviceName());
    }
    if (BCDevice* concrete = dynamic_cast<BCDevice*>(child)) {
        BVolumeBrief brief;
        concrete->GetVolumeBrief(brief);
        brief.firstClusterOffset = 0;
        brief.clusterSize = concrete->GetSectorSize();
        brief.size = BCDevice::MediumSize(m_device);
        brief.end = brief.start + brief.size;
        concrete->SetVolumeBrief(brief);
    }
    return child;
}

void BCDeep::readMediumThrough(IBDevice* carverChild)
{
    m_reader = carverChild;
    m_mediumSize = std::max(m_deviceSize, BCDevice::StoredSize(carverChild));
    m_totalSectors = m_mediumSize / m_sectorSize;
}

// Where the file-system parsers stop seeing chunks; on a sector boundary, so
// that the carver's sectors past it stay the device's own.
unsigned long long BCDeep::structuresEnd() const
{
    if (IsCarverOnly() || m_deviceSize >= m_mediumSize)
        return m_mediumSize;
    return m_deviceSize - m_deviceSize % m_sectorSize;
}

// Reads that stay within the device go through it, as they always did; the
// carver's child reads what lies past its end.
IBDevice* BCDeep::readerFor(unsigned long long dataEnd) const { return dataEnd <= m_deviceSize ? m_device : m_reader; }

unsigned long long BCDeep::GetReadBytes() const
{
    const unsigned long long unreadable = m_unreadableSectors * m_sectorSize;
    return m_reached > unreadable ? m_reached - unreadable : 0;
}

void BCDeep::reachTo(unsigned long long offset) { m_reached = std::max(m_reached, std::min(offset, m_mediumSize)); }

void BCDeep::ClearParser()
{
    for (unsigned i = 0; m_parsers.head && i < m_parsers.count; ++i)
        if (BCIAnalyze* parser = m_parsers.GetAt(i))
            parser->Release();
    m_parsers.Clear();
}

unsigned long long BCDeep::safeRestartOffset(unsigned long long offset) const
{
    if (auto* carver = dynamic_cast<sy_CAnalyzeFile*>(parserAt(0)))
        offset = carver->SafeRestartOffset(offset);
    return offset - offset % ChunkLength();
}

unsigned long long BCDeep::CaptureRestartOffset(unsigned long long offset)
{
    m_restartOffset = IsCarverOnly() ? safeRestartOffset(offset) : 0;
    return m_restartOffset;
}

unsigned long long BCDeep::sectorsIn(unsigned long long bytes) const
{
    return bytes / m_sectorSize + (bytes % m_sectorSize ? 1 : 0);
}

void BCDeep::reportProgress(unsigned long long done)
{
    BScanProgress progress{done, m_totalSectors, BProgressScanning, m_unreadableSectors};
    m_callback->Callback(m_device, BCallbackScanProgress, &progress);
}

void BCDeep::finishParsers()
{
    for (unsigned i = 0; m_parsers.head && i < m_parsers.count; ++i)
        m_parsers.GetAt(i)->AnalyzeFinish(false);
}

void BCDeep::clearAndFinishParsers()
{
    for (unsigned i = 0; m_parsers.head && i < m_parsers.count; ++i)
        m_parsers.GetAt(i)->Clear();
    finishParsers();
}

bool BCDeep::Scan()
{
    if (!m_device || !m_callback)
        return false;
    // Enumeration reopens the file objects of listed devices; it must wait
    // until the scan no longer reads them.
    BCDeviceUseGuard devicesInUse;
    ClearFileHeads();
    m_unreadableSectors = 0;
    m_reached = 0;
    if (IsSingleKnownNtfsParser())
        return scanKnownNtfs();

    if (IsNtfsAndCarver() && isNtfsDevice() && m_parsers.count > 1) {
        reportProgress(0);
        BCIAllocationMap* map = allocationMap();
        // Whether the volume's free space is compact enough is its own
        // question; what lies past the volume joins its last free range.
        if (ntfsParser()->Analyze(0, m_buffer) && map && map->ShouldUseSparseRawScan(m_deviceSize, ChunkLength()))
            return scanSparse(map);
    }
    const bool stopped = !scanChunks() || m_callback->IsStop();
    reportProgress(stopped ? m_restartOffset / m_sectorSize : m_totalSectors);
    return true;
}

bool BCDeep::scanKnownNtfs()
{
    BCIAnalyze* parser = m_parsers.GetAt(0);
    reportProgress(0);
    const bool result = parser->Analyze(0, m_buffer);
    parser->AnalyzeFinish(false);
    if (!m_callback->IsStop()) {
        if (result)
            reachTo(m_mediumSize);
        reportProgress(m_totalSectors);
    }
    return result;
}

// The chunks start at the position; the one that reaches past the end of the
// file system's extent is cut there, and the chunks after it, from that end
// on, go to the carver alone.
bool BCDeep::scanChunks()
{
    BCIAllocationMap* map = allocationMap();
    const unsigned long long split = structuresEnd();
    unsigned long long offset = (unsigned long long)m_sectorSize * m_position;
    reachTo(offset);
    while (offset < m_mediumSize) {
        if (m_callback->IsStop()) {
            clearAndFinishParsers();
            return false;
        }
        CaptureRestartOffset(offset);
        const bool structures = offset < split;
        const unsigned long long limit = structures ? split : m_mediumSize;
        const unsigned long long next = offset + std::min<unsigned long long>(ChunkLength(), limit - offset);
        m_position = next / m_sectorSize;
        if (!(structures && map && map->IsRangeFullyAllocated(offset, next - offset) &&
              !map->HoldsCarvingHead(offset, next - offset)))
            analyzeChunk(offset, limit, structures, map);
        // A chunk a stop cut short was not got through: its unfinished work is
        // dropped, and a continued scan reads it again.
        if (m_callback->IsStop()) {
            clearAndFinishParsers();
            return false;
        }
        offset = next;
        reachTo(offset);
        reportProgress(m_position);
    }
    finishParsers();
    return true;
}

void BCDeep::analyzeChunk(unsigned long long offset, unsigned long long limit, bool structures,
                          BCIAllocationMap* map)
{
    const unsigned chunk = ChunkLength();
    const unsigned long long dataEnd = offset + std::min<unsigned long long>(chunk, limit - offset);
    if (!readerFor(dataEnd)->Read(offset, m_buffer->GetBuffer(0), chunk, true)) {
        m_unreadableSectors += sectorsIn(std::min<unsigned long long>(chunk, limit - offset));
        return;
    }
    m_buffer->ClearState();
    // What the chunk holds past the file system's extent is the carver's, in
    // the chunks that follow.
    if (limit < m_mediumSize && limit - offset < chunk) {
        const unsigned used = unsigned((limit - offset) / m_sectorSize);
        m_buffer->SetScanedSecter(used, m_buffer->GetSecterCount() - used, true);
    }
    for (unsigned i = 0; m_parsers.head && i < m_parsers.count; ++i) {
        if (!structures && m_parserTypes[i] != BCParserCarver)
            continue;
        m_parsers.GetAt(i)->Analyze(offset, m_buffer);
        if (map && m_parserTypes[i] == BCParserNTFS)
            map->MarkAllocatedSectors(offset, m_buffer);
        if (m_buffer->IsFinish())
            break;
    }
}

// Carves only the free space of a known NTFS volume, one piece of at most a
// chunk at a time; the carver is the second parser.
bool BCDeep::scanSparse(BCIAllocationMap* map)
{
    BCIAnalyze* carver = m_parsers.GetAt(1);
    const unsigned chunk = ChunkLength();
    unsigned char* data = m_buffer->GetBuffer(0);
    unsigned long long cursor = 0, start = 0, end = 0;
    while (cursor < m_mediumSize) {
        const unsigned long long before = cursor;
        if (!map->GetNextCarvingRange(cursor, m_mediumSize, start, end)) {
            if (cursor <= before)
                break;
            continue;
        }
        for (unsigned long long piece = start; piece < end;) {
            if (m_callback->IsStop()) {
                clearAndFinishParsers();
                return true;
            }
            const unsigned length = unsigned(std::min<unsigned long long>(chunk, end - piece));
            if (length < chunk)
                std::memset(data + length, 0, chunk - length);
            if (readerFor(piece + length)->Read(piece, data, length, true)) {
                m_buffer->ClearState();
                const unsigned used = unsigned(sectorsIn(length));
                if (used < m_buffer->GetSecterCount())
                    m_buffer->SetScanedSecter(used, m_buffer->GetSecterCount() - used, true);
                carver->Analyze(piece, m_buffer);
            } else {
                m_unreadableSectors += sectorsIn(length);
            }
            if (m_callback->IsStop()) {
                clearAndFinishParsers();
                return true;
            }
            piece += length;
            // The allocated ranges passed over are the volume's own files.
            reachTo(piece);
            reportProgress(piece / m_sectorSize);
        }
    }
    finishParsers();
    if (!m_callback->IsStop()) {
        reachTo(m_mediumSize);
        reportProgress(m_totalSectors);
    }
    return true;
}

unsigned long long BCDeep::GetFileIndex() { return ++m_FileIndex; }

void BCDeep::AddFileHead(unsigned long long offset)
{
    if (!m_FileHeadIndex.empty() && offset < m_FileHeadIndex.back())
        m_FileHeadIndexDirty = true;
    m_FileHeadIndex.push_back(offset);
}

bool BCDeep::FindOffset(unsigned long long& offset)
{
    if (m_FileHeadIndexDirty) {
        std::sort(m_FileHeadIndex.begin(), m_FileHeadIndex.end());
        m_FileHeadIndexDirty = false;
    }
    const auto next = std::upper_bound(m_FileHeadIndex.begin(), m_FileHeadIndex.end(), offset);
    if (next == m_FileHeadIndex.end())
        return false;
    offset = *next;
    return true;
}

void BCDeep::ClearFileHeads()
{
    m_FileHeadIndex.clear();
    m_FileHeadIndexDirty = false;
}

// The legacy record reader. Its record carries no device object, only the
// device's own record, so it never yields a driver; it keeps the file index
// it reads, as a continued scan would need it.
BCDeep* BCDeep::Load(BCSerialize* serializer, BICallback* callback)
{
    constexpr unsigned kRecordVersion = 2;
    if (!serializer || !serializer->BeginLoad(kRecordVersion))
        return nullptr;
    const long long start = serializer->pos();
    unsigned char unused[8];
    for (unsigned length : {4u, 8u, 8u, 2u, 8u})
        serializer->Get(unused, length);
    unsigned long long position = 0, fileIndex = 0;
    uint32_t types[kMaxParsers] = {};
    serializer->Get(&position, sizeof position);
    serializer->Get(types, sizeof types);
    serializer->Get(&fileIndex, sizeof fileIndex);
    if (serializer->pos() > start)
        m_FileIndex = fileIndex;
    BCDevice::Load(nullptr, serializer, callback);
    serializer->EndLoad();
    return nullptr;
}
