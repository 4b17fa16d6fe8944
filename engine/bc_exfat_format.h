/*
 * Declares a chunk parser that is created with new and ended through Release().
 */
#pragma once

#include "BCDevice.h"
#include "BICallback.h"
#include "bc_analyze_buffer.h"

class BCExfatFormat final : public BCIAnalyze {
public:
    BCExfatFormat(IBDevice* device, BICallback* callback);
    BCExfatFormat(const BCExfatFormat&) = delete;
    BCExfatFormat& operator=(const BCExfatFormat&) = delete;

    bool Analyze(unsigned long long offset, BCIAnalyzeBuffer* buffer) override;
    bool AnalyzeFinish(bool flag) override;
    void Release() override;
    void Clear() override;

private:
    /* Private, so callers cannot delete the object directly and a stack instance does not compile. */
    ~BCExfatFormat();

    IBDevice* m_device;
    BICallback* m_callback;
};
