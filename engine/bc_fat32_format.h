/*
 * Declares a chunk parser that lives on the heap and ends through Release().
 */
#pragma once

#include "BCDevice.h"
#include "BICallback.h"
#include "bc_analyze_buffer.h"

class BCFat32Format final : public BCIAnalyze {
public:
    BCFat32Format(IBDevice* device, BICallback* callback);
    BCFat32Format(const BCFat32Format&) = delete;
    BCFat32Format& operator=(const BCFat32Format&) = delete;

    bool Analyze(unsigned long long offset, BCIAnalyzeBuffer* buffer) override;
    bool AnalyzeFinish(bool flag) override;
    void Release() override;
    void Clear() override;

private:
    /* Private, so outside code cannot delete the object directly or place one on the stack. */
    ~BCFat32Format();

    IBDevice* m_device;
    BICallback* m_callback;
};
