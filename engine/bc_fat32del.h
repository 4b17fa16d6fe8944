/*
 * Declares a scan object that borrows its device and callback.
 */
#pragma once

#include "BCDevice.h"
#include "BCRecovery.h"
#include "BICallback.h"

class BCFat32Del final : public IBScan {
public:
    BCFat32Del(IBDevice* device, BICallback* callback);
    BCFat32Del(const BCFat32Del&) = delete;
    BCFat32Del& operator=(const BCFat32Del&) = delete;

    bool Scan() override;
    void Release() override;
    bool Save(IBFile* file) override;

private:
    /* Private, so an object must come from new and end through Release(). */
    ~BCFat32Del();

    IBDevice* m_device;
    BICallback* m_callback;
};
