/*
 * Forwards both static queries to one function-local instance, so neither needs set-up; an
 * extension without a loaded record yields false, as does every extension when nothing loaded.
 */
#include "engine/carve/bc_file_size.h"

CDeepFileSize::CDeepFileSize() { m_sizes.LoadText(BString(kDeepConfigFilePath)); }

CDeepFileSize* CDeepFileSize::GetInstance()
{
    static CDeepFileSize instance;
    return &instance;
}

bool CDeepFileSize::GetFileTypeSize(BString ext, unsigned int& min, unsigned int& max)
{
    return GetInstance()->m_sizes.GetFileTypeSize(ext, min, max);
}

bool CDeepFileSize::IsNeedScan(BString ext)
{
    unsigned int min = 0;
    unsigned int max = 0;
    return GetInstance()->m_sizes.GetFileTypeSize(ext, min, max);
}
