/*
 * Declares one object that serves the deep scan in two roles, as a chunk parser and as an
 * allocation map.
 */
#pragma once

#include "BCDevice.h"
#include "BICallback.h"
#include "bc_analyze_buffer.h"

/* Neither base can be deleted through its pointer, since both destructors are protected;
   Release(), reached through BCIAnalyze, ends both roles at once. */
class BCNTFSFormat final : public BCIAnalyze, public BCIAllocationMap {
public:
    BCNTFSFormat(IBDevice* device, BICallback* callback);
    BCNTFSFormat(const BCNTFSFormat&) = delete;
    BCNTFSFormat& operator=(const BCNTFSFormat&) = delete;

    bool Analyze(unsigned long long offset, BCIAnalyzeBuffer* buffer) override;
    bool AnalyzeFinish(bool flag) override;
    void Release() override;
    void Clear() override;

    void MarkAllocatedSectors(unsigned long long offset, BCIAnalyzeBuffer* buffer) override;
    bool IsRangeFullyAllocated(unsigned long long start, unsigned long long length) const override;
    bool GetNextUnallocatedRange(unsigned long long& cursor, unsigned long long limit, unsigned long long& start,
                                 unsigned long long& end) const override;
    bool ShouldUseSparseRawScan(unsigned long long deviceSize, unsigned long long minimumMeanLength) const override;

private:
    /* Private, which leaves Release() as the way to end the object. */
    ~BCNTFSFormat();

    IBDevice* m_device;
    BICallback* m_callback;
};
