/*
 * Carves one kind of compound document and files it under xls. Heads found in a buffer go into the
 * pending list, and a file is added once a later head or the finish gives its end.
 */
#include "engine/carve/bc_deep_xls.h"

#include <cstring>

#include "engine/carve/bc_deep_doc.h"

const unsigned char g_Xls_Feature1[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
const unsigned char g_Xls_Feature2[8] = {0xEC, 0xA5, 0xC1, 0x00, 0x5B, 0x80, 0x09, 0x04};

BCDeepXls::BCDeepXls(BCDevice* device, unsigned long long folderId) : m_site(device, folderId, "XLS") {}

bool BCDeepXls::IsSecondFeature(const unsigned char* bytes)
{
    // Bytes 0 to 3 must match and at least one of bytes 5 to 7 must differ; byte 4 is not looked
    // at. The caller must supply 8 readable bytes.
    return std::memcmp(bytes, g_Xls_Feature2, 4) == 0 && std::memcmp(bytes + 5, g_Xls_Feature2 + 5, 3) != 0;
}

void BCDeepXls::AnalyzeHead(unsigned long long offset, BCIAnalyzeBuffer* buffer, BList<BCommonFileHead>& heads)
{
    carving::FindCompoundHeads(m_site.device, offset, buffer, &IsSecondFeature, 4, [&](unsigned long long at) {
        m_pending.Push(m_site.MakeHead(4, "XLS", at), heads,
                       [this](const BCommonFileHead& open, unsigned long long end) { AddFile(open.offset, end); });
    });
}

void BCDeepXls::FoundFileHead(BList<BCommonFileHead>& heads)
{
    m_pending.CloseByHeads(heads, [this](const BCommonFileHead& open, unsigned long long end) { AddFile(open.offset, end); });
}

void BCDeepXls::AnalyzeFinish(bool flush)
{
    m_pending.CloseByNextHead(flush, [this](const BCommonFileHead& open, unsigned long long end) {
        AddFile(open.offset, end);
    });
}

void BCDeepXls::AddFile(unsigned long long start, unsigned long long end) { m_site.AddFile("xls", start, end); }

// Asks the pending list, since a head still open there has not been filed yet.
unsigned long long BCDeepXls::SafeRestartOffset(unsigned long long offset) { return m_pending.Earliest(offset); }

void BCDeepXls::Clear() { m_pending.Clear(); }

void BCDeepXls::Release() { delete this; }
