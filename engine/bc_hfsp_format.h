/*
 * Declares a chunk parser that is created with new and ended through Release().
 */
#pragma once

#include "BCDevice.h"
#include "BICallback.h"
#include "bc_analyze_buffer.h"

class BCHfspFormat final : public BCIAnalyze {
public:
    BCHfspFormat(IBDevice* device, BICallback* callback);
    BCHfspFormat(const BCHfspFormat&) = delete;
    BCHfspFormat& operator=(const BCHfspFormat&) = delete;

    bool Analyze(unsigned long long offset, BCIAnalyzeBuffer* buffer) override;
    bool AnalyzeFinish(bool flag) override;
    void Release() override;
    void Clear() override;

private:
    /* Private, so callers cannot delete the object directly and a stack instance does not compile. */
    ~BCHfspFormat();

    IBDevice* m_device;
    BICallback* m_callback;
};
