/*
 * Looks for the compound-document signature at 1 KiB steps and asks a caller's test about the
 * bytes 512 further on. FindCompoundHeads does the search for any format with such a second
 * feature; the Word carver passes its own test. Heads found are queued in m_pending, and AddFile
 * runs once the pending list knows where a head ends.
 */
#include "engine/carve/bc_deep_doc.h"

#include <cstring>

#include "engine/core/BCDevice.h"

// Other document kinds share this container signature, so it cannot identify a Word file without
// the second feature.
const unsigned char g_Doc_Feature1[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
const unsigned char g_Doc_Feature2[8] = {0xEC, 0xA5, 0xC1, 0x00, 0x5B, 0x80, 0x09, 0x04};

namespace {

constexpr unsigned kStep = 1024;
constexpr unsigned kSecondFeatureAt = 512;
constexpr unsigned kStepClaim = 4;

} // namespace

namespace carving {

void FindCompoundHeads(BCDevice* device, unsigned long long offset, BCIAnalyzeBuffer* buffer,
                       bool (*isSecondFeature)(const unsigned char*), unsigned remainderClaim,
                       const std::function<void(unsigned long long)>& found)
{
    const unsigned sectorSize = buffer->GetSecterSize();
    const unsigned length = buffer->GetBufferLen();
    const unsigned char* data = buffer->GetBuffer(0);
    if (!data || sectorSize == 0)
        return;
    const unsigned char* map = ScanMap(buffer);
    const unsigned steps = length / kStep;
    for (unsigned step = 0; step < steps; ++step) {
        const unsigned at = step * kStep;
        // Steps are counted in bytes and claims in sectors: with 512-byte sectors step 3 is byte
        // 3072, sector 6.
        const unsigned sector = at / sectorSize;
        if (map[sector] || std::memcmp(data + at, g_Doc_Feature1, 8) != 0 ||
            !isSecondFeature(data + at + kSecondFeatureAt))
            continue;
        ClaimSectors(buffer, sector, kStepClaim);
        found(offset + at);
    }

    // A chunk of 2560 bytes has two whole steps and 512 bytes left at 2048. A head there has its
    // second feature at 2560, just past the buffer, so the device must supply it.
    const unsigned rest = steps * kStep;
    // The length test comes first, so the compare never runs past the chunk; it also ends the
    // search when nothing is left over.
    if (length - rest < sizeof g_Doc_Feature1 || std::memcmp(data + rest, g_Doc_Feature1, 8) != 0 || !device)
        return;
    // Reads the whole step again from the head on, so the second feature sits at the same 512 as
    // in the loop.
    unsigned char block[kStep];
    if (!device->Read(offset + rest, block, kStep, true) || !isSecondFeature(block + kSecondFeatureAt))
        return;
    ClaimSectors(buffer, rest / sectorSize, remainderClaim);
    found(offset + rest);
}

} // namespace carving

sy_Deep_Doc::sy_Deep_Doc(BCDevice* device, unsigned long long folderId) : m_site(device, folderId, "DOC") {}

bool sy_Deep_Doc::IsSecondFeature(const unsigned char* bytes) { return std::memcmp(bytes, g_Doc_Feature2, 8) == 0; }

void sy_Deep_Doc::AnalyzeHead(unsigned long long offset, BCIAnalyzeBuffer* buffer, BList<BCommonFileHead>& heads)
{
    // The search calls back before it returns, so capturing `heads` by reference is sound.
    carving::FindCompoundHeads(m_site.device, offset, buffer, &IsSecondFeature, 2, [&](unsigned long long at) {
        m_pending.Push(m_site.MakeHead(3, "DOC", at), heads,
                       [this](const BCommonFileHead& open, unsigned long long end) { AddFile(open.offset, end); });
    });
}

void sy_Deep_Doc::FoundFileHead(BList<BCommonFileHead>& heads)
{
    m_pending.CloseByHeads(heads, [this](const BCommonFileHead& open, unsigned long long end) { AddFile(open.offset, end); });
}

void sy_Deep_Doc::AnalyzeFinish(bool flush)
{
    m_pending.CloseByNextHead(flush, [this](const BCommonFileHead& open, unsigned long long end) {
        AddFile(open.offset, end);
    });
}

// The end is passed on as the pending list gave it; no walk of the container is made here.
void sy_Deep_Doc::AddFile(unsigned long long start, unsigned long long end) { m_site.AddFile("doc", start, end); }

unsigned long long sy_Deep_Doc::SafeRestartOffset(unsigned long long offset) { return m_pending.Earliest(offset); }

void sy_Deep_Doc::Clear() { m_pending.Clear(); }

void sy_Deep_Doc::Release() { delete this; }
