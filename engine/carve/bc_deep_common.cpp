/*
 * Finds files by signature records, loaded on the first chunk, and turns each matching sector into
 * a pending head. The records are sorted into buckets by their first two bytes, so a sector is
 * tested against a few candidates instead of the whole list. Heads wait in m_pending until a later
 * head or the end of the scan gives them an end; the pending list then calls AddFile, which bounds
 * the size and adds the file.
 */
#include "engine/carve/bc_deep_common.h"

#include "engine/core/BCDevice.h"
#include "engine/core/BCFileManager.h"
#include "engine/carve/bc_beep.h"
#include "engine/carve/bc_file_size.h"
#include "engine/carve/bc_make_feature.h"

namespace {

constexpr unsigned kPairBuckets = 65536;
constexpr unsigned kByteBuckets = 256;

// Where a record is filed: by its head bytes at offsets 0 and 1 when it has
// both, by offset 0 alone, else in the general list. The last item at an
// offset counts.
struct Placement {
    // -1 means no head byte at that offset; 0 is a real byte value and cannot serve for that.
    int first = -1;
    int second = -1;
};

Placement PlaceOf(BFileFeature* record)
{
    Placement place;
    for (auto* node = record->items.head; node; node = node->next) {
        const BFeatureItem* item = node->value;
        if (item->kind != BFeatureHead)
            continue;
        if (item->offset == 0)
            place.first = item->value;
        else if (item->offset == 1)
            place.second = item->value;
    }
    return place;
}

// A counting sort that keeps the order of entries within a bucket. With three buckets and the
// entries (2,a), (0,b), (2,c), `start` becomes 0,1,1,3 and `index` becomes b,a,c: bucket 1 is
// empty and bucket 2 spans 1 to 3.
void Fill(std::vector<uint32_t>& start, std::vector<uint32_t>& index, const std::vector<std::pair<unsigned, uint32_t>>& entries,
          unsigned buckets)
{
    start.assign(buckets + 1, 0);
    // Counting one slot to the right lets the running sum turn the counts into start offsets in
    // place; the extra last slot closes the last bucket.
    for (const auto& entry : entries)
        ++start[entry.first + 1];
    for (unsigned b = 0; b < buckets; ++b)
        start[b + 1] += start[b];
    index.assign(entries.size(), 0);
    // A copy is advanced while filling, since `start` must keep the bucket bounds for lookups.
    std::vector<uint32_t> cursor(start.begin(), start.end() - 1);
    for (const auto& entry : entries)
        index[cursor[entry.first]++] = entry.second;
}

} // namespace

// Without a device the sizes stay 0 and the file manager null, and MakeFileFeature then yields no
// records.
BDeepCommon::BDeepCommon(BCDevice* device) : m_device(device), m_makeFeature(new BCMakeFeature)
{
    if (m_device) {
        m_sectorSize = m_device->GetSectorSize();
        // A carved file ends where the scanned data does, not at the end of
        // the longer volume a truncated image's boot sector names.
        m_deviceSize = std::min(m_device->GetSize(), m_device->GetStoredSize());
        m_fileManager = m_device->GetFileManager();
    }
    CDeepFileSize::GetInstance();
}

// Frees the feature maker created in the constructor; m_records came from it and must not be used
// afterwards.
BDeepCommon::~BDeepCommon() { delete m_makeFeature; }

BList<BFileFeature*>* BDeepCommon::MakeFileFeature()
{
    m_makeFeature->LoadText(BString(kUserFeatureFilePath));
    m_makeFeature->LoadText(BString(kFeatureFilePath));
    m_makeFeature->SetFileType(GetExNameList());
    m_records = m_makeFeature->GetFeatureList();
    // A null m_records makes AnalyzeHead return early from then on.
    if (!m_records || !m_fileManager)
        return m_records = nullptr;

    const unsigned long long parent = m_fileManager->GetRootID();
    for (auto* node = m_records->head; node; node = node->next) {
        BFileFeature* record = node->value;
        record->folderId = BCDeep::GetFileIndex();
        // A folder left by a resumed scan is taken over with its id; adding another would split
        // the same file type over two folders.
        const unsigned long long reused = carving::FindResumedFolder(m_device, record->exName);
        if (reused)
            record->folderId = reused;
        else
            carving::AddFolder(m_fileManager, record->folderId, parent, record->exName);
    }
    return BuildFeatureIndex();
}

// Rebuilds the signatures and all three indexes from m_records. It must run again if the records
// change, since the buckets hold positions in m_signatures, not the records themselves.
BList<BFileFeature*>* BDeepCommon::BuildFeatureIndex()
{
    m_indexBuilt = true;
    m_signatures.clear();
    std::vector<std::pair<unsigned, uint32_t>> pairs;
    std::vector<std::pair<unsigned, uint32_t>> singles;
    m_general.clear();
    if (m_records) {
        for (auto* node = m_records->head; node; node = node->next) {
            Signature signature{node->value, {}};
            for (auto* item = node->value->items.head; item; item = item->next) {
                if (item->value->kind == BFeatureHead)
                    signature.bytes.push_back({item->value->offset, item->value->value});
            }
            const uint32_t number = static_cast<uint32_t>(m_signatures.size());
            // Head bytes 0x50 and 0x4B go to pair bucket 80 * 256 + 75 = 20555. A record that has
            // a byte at offset 1 but none at 0 goes to the general list.
            const Placement place = PlaceOf(node->value);
            if (place.first >= 0 && place.second >= 0)
                pairs.emplace_back(unsigned(place.first) * 256 + unsigned(place.second), number);
            else if (place.first >= 0)
                singles.emplace_back(unsigned(place.first), number);
            else
                m_general.push_back(number);
            m_signatures.push_back(std::move(signature));
        }
    }
    Fill(m_pairStart, m_pairIndex, pairs, kPairBuckets);
    Fill(m_byteStart, m_byteIndex, singles, kByteBuckets);
    return m_records;
}

bool BDeepCommon::Matches(const Signature& signature, const unsigned char* sector) const
{
    // With no head bytes the loop below would pass and the record would match every sector.
    if (signature.bytes.empty())
        return false;
    for (const HeadByte& byte : signature.bytes) {
        // The offset test comes first, so a record that reaches past the sector fails without
        // reading beyond it.
        if (byte.offset >= m_sectorSize || sector[byte.offset] != byte.value)
            return false;
    }
    return true;
}

bool BDeepCommon::MatchFeature(BFileFeature* record, const unsigned char* sector) const
{
    return record && record->MatchesHead(sector, m_sectorSize);
}

// Tries the pair bucket, then the single-byte bucket, then the general list; the first match wins.
// A record with both leading bytes therefore beats one with only the first, even if it comes later
// in the list, while record order decides within a bucket. Needs BuildFeatureIndex to have run,
// and a sector of at least two bytes.
const BDeepCommon::Signature* BDeepCommon::FindSignature(const unsigned char* sector) const
{
    const unsigned pair = unsigned(sector[0]) * 256 + sector[1];
    for (uint32_t i = m_pairStart[pair]; i < m_pairStart[pair + 1]; ++i) {
        if (Matches(m_signatures[m_pairIndex[i]], sector))
            return &m_signatures[m_pairIndex[i]];
    }
    for (uint32_t i = m_byteStart[sector[0]]; i < m_byteStart[sector[0] + 1u]; ++i) {
        if (Matches(m_signatures[m_byteIndex[i]], sector))
            return &m_signatures[m_byteIndex[i]];
    }
    for (uint32_t number : m_general) {
        if (Matches(m_signatures[number], sector))
            return &m_signatures[number];
    }
    return nullptr;
}

void BDeepCommon::AnalyzeHead(unsigned long long offset, BCIAnalyzeBuffer* buffer, BList<BCommonFileHead>& heads)
{
    if (!m_signaturesLoaded) {
        // Set before loading, so a load that yields nothing is not repeated for every chunk.
        m_signaturesLoaded = true;
        MakeFileFeature();
    }
    if (!m_records)
        return;
    if (!m_indexBuilt)
        BuildFeatureIndex();

    const unsigned sectors = buffer->GetSecterCount();
    const unsigned sectorSize = buffer->GetSecterSize();
    const unsigned char* map = carving::ScanMap(buffer);
    for (unsigned i = 0; i < sectors; ++i) {
        if (map[i])
            continue;
        const Signature* found = FindSignature(buffer->GetBuffer(i));
        if (!found)
            continue;
        // Claimed as soon as a record matches, before the head is queued.
        buffer->SetScanedSecter(i, 1, true);
        TryAppendHead(found->record, offset + static_cast<unsigned long long>(i) * sectorSize, heads);
    }
}

bool BDeepCommon::TryAppendHead(BFileFeature* record, unsigned long long offset, BList<BCommonFileHead>& heads)
{
    if (!record)
        return false;
    BCommonFileHead head;
    head.kind = 0;
    head.extension = record->exName;
    head.folderId = record->folderId;
    head.maxSize = record->maxSize;
    head.minSize = record->minSize;
    head.offset = offset;
    // The callback lets the pending list turn a head that this one closes into a file.
    m_pending.Push(head, heads, [this](const BCommonFileHead& open, unsigned long long end) { AddFile(open, end); });
    return true;
}

void BDeepCommon::AddFile(const BCommonFileHead& head, unsigned long long end)
{
    // `end` is only where the next head or the scan stopped, so the size is also held to the
    // record's maximum and the device. AddWalkedFile takes an end, hence the start is added back.
    const unsigned long long size = carving::BoundedSize(head.offset, end, head.maxSize, m_deviceSize);
    carving::AddWalkedFile(m_device, head.folderId, head.extension, head.offset, head.offset + size);
}

void BDeepCommon::FoundFileHead(BList<BCommonFileHead>& heads)
{
    m_pending.CloseByHeads(heads, [this](const BCommonFileHead& open, unsigned long long end) { AddFile(open, end); });
}

void BDeepCommon::AnalyzeFinish(bool flush)
{
    m_pending.CloseByNextHead(flush, [this](const BCommonFileHead& open, unsigned long long end) { AddFile(open, end); });
}

// An open head is not yet a file, so the pending list decides how far back a restart must go.
unsigned long long BDeepCommon::SafeRestartOffset(unsigned long long offset) { return m_pending.Earliest(offset); }

void BDeepCommon::Clear() { m_pending.Clear(); }

void BDeepCommon::Release() { delete this; }
