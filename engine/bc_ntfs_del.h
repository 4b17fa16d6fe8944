/*
 * Declares a scan object that borrows its device and callback.
 */
#pragma once

#include "BCDevice.h"
#include "BCRecovery.h"
#include "BICallback.h"

class BCNTFSDel final : public IBScan {
public:
    BCNTFSDel(IBDevice* device, BICallback* callback);
    BCNTFSDel(const BCNTFSDel&) = delete;
    BCNTFSDel& operator=(const BCNTFSDel&) = delete;

    bool Scan() override;
    void Release() override;
    bool Save(IBFile* file) override;

private:
    /* Private, so an object must come from new and end through Release(). */
    ~BCNTFSDel();

    IBDevice* m_device;
    BICallback* m_callback;
};
