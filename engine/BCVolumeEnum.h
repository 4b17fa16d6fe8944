/*
 * Declares a volume enumerator for one device type; its private destructor leaves Release as the
 * way to end it.
 */
#pragma once

#include "engine/BCDeviceEnum.h"

// Probes the volumes "\\.\C:" to "\\.\Z:".
class BCVolumeEnum final : public IBCEnum {
public:
    explicit BCVolumeEnum(BDeviceType type) : m_type(type) {}
    bool Enum(BList<IBDevice*>* list) override;
    void Release() override { delete this; }

private:
    ~BCVolumeEnum() = default;
    BDeviceType m_type;
};
