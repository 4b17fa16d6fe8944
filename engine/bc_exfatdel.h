/*
 * Declares a scan object that borrows its device and callback.
 */
#pragma once

#include "BCDevice.h"
#include "BCRecovery.h"
#include "BICallback.h"

class BCExFatDel final : public IBScan {
public:
    BCExFatDel(IBDevice* device, BICallback* callback);
    BCExFatDel(const BCExFatDel&) = delete;
    BCExFatDel& operator=(const BCExFatDel&) = delete;

    bool Scan() override;
    void Release() override;
    bool Save(IBFile* file) override;

private:
    /* Private, so an object must come from new and end through Release(). */
    ~BCExFatDel();

    IBDevice* m_device;
    BICallback* m_callback;
};
