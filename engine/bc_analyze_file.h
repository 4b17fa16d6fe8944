/*
 * Declares an analyser that keeps a device and a callback as plain pointers and releases neither.
 * Copying is barred and the destructor is private, so an instance ends through Release.
 */
#pragma once

#include "BCDevice.h"
#include "BICallback.h"
#include "bc_analyze_buffer.h"

class sy_CAnalyzeFile final : public BCIAnalyze {
public:
    sy_CAnalyzeFile(IBDevice* device, BICallback* callback);
    sy_CAnalyzeFile(const sy_CAnalyzeFile&) = delete;
    sy_CAnalyzeFile& operator=(const sy_CAnalyzeFile&) = delete;

    bool Analyze(unsigned long long offset, BCIAnalyzeBuffer* buffer) override;
    bool AnalyzeFinish(bool flag) override;
    void Release() override;
    void Clear() override;
    unsigned long long SafeRestartOffset(unsigned long long offset);

private:
    ~sy_CAnalyzeFile();

    IBDevice* m_device;
    BICallback* m_callback;
};
