/*
 * Keeps a device and a callback, and answers both the parser and the allocation-map interface.
 * Chunks pass through unchanged: no sector is marked, and the queries answer false, leaving their
 * reference arguments as they were.
 */
#include "bc_ntfs_format.h"

BCNTFSFormat::BCNTFSFormat(IBDevice* device, BICallback* callback) : m_device(device), m_callback(callback) {}

BCNTFSFormat::~BCNTFSFormat() = default;

bool BCNTFSFormat::Analyze(unsigned long long, BCIAnalyzeBuffer*) { return false; }

bool BCNTFSFormat::AnalyzeFinish(bool) { return true; }

void BCNTFSFormat::Release() { delete this; }

void BCNTFSFormat::Clear() {}

void BCNTFSFormat::MarkAllocatedSectors(unsigned long long, BCIAnalyzeBuffer*) {}

bool BCNTFSFormat::IsRangeFullyAllocated(unsigned long long, unsigned long long) const { return false; }

bool BCNTFSFormat::GetNextUnallocatedRange(unsigned long long&, unsigned long long, unsigned long long&,
                                           unsigned long long&) const
{
    return false;
}

bool BCNTFSFormat::ShouldUseSparseRawScan(unsigned long long, unsigned long long) const { return false; }
