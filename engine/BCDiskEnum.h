#pragma once

#include "engine/BCDeviceEnum.h"

// Probes "\\.\PhysicalDrive0" to "\\.\PhysicalDrive49", and for local disks
// also the higher numbers of disks now present.
class BCDiskEnum final : public IBCEnum {
public:
    explicit BCDiskEnum(BDeviceType type) : m_type(type) {}
    bool Enum(BList<IBDevice*>* list) override;
    void Release() override { delete this; }

    static constexpr int kMaxDrives = 50;

private:
    ~BCDiskEnum() = default;
    BDeviceType m_type;
};

// Opens a device of the given type on the path and appends it to the list when
// the path opens and no listed device has its name.
void ProbeDevicePath(const BString& path, BDeviceType type, BList<IBDevice*>* list, bool trace);
