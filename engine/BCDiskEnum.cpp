#include "engine/BCDiskEnum.h"

#include "engine/core/BCFile.h"
#include "engine/core/BCSmallFunction.h"
#include "platform/DiskTable.h"

void ProbeDevicePath(const BString& path, BDeviceType type, BList<IBDevice*>* list, bool trace)
{
    const bool remote = type == BDeviceRemoteDisk || type == BDeviceRemoteVolume;
    BFile file(path, remote);
    if (!file.Open(BFileRead, BDeviceImageDisk))
        return;
    file.Close();
    if (trace) {
        BString narrow(path);
        DbgPrintW(L"%s", narrow.ToStr());
    }
    if (BCDeviceEnum::IsDeviceExist(list, &file))
        return;
    BCDevice* device = BCDevice::GetInstance(type);
    if (device->Open(&file))
        list->Append(device);
    else
        device->Release();
}

bool BCDiskEnum::Enum(BList<IBDevice*>* list)
{
    for (int drive = 0; drive < kMaxDrives; ++drive) {
        BString path;
        path.sprintf("\\\\.\\PhysicalDrive%d", drive);
        ProbeDevicePath(path, m_type, list, true);
    }
    // A disk number is never given again, even when its disk is gone, so
    // after many attaches a present disk can hold a number past the range.
    if (m_type == BDeviceLocalDisk) {
        for (const vemtra::platform::DiskEntry& disk : vemtra::platform::listWholeDisks()) {
            if (disk.number < unsigned(kMaxDrives))
                continue;
            BString path;
            path.sprintf("\\\\.\\PhysicalDrive%u", disk.number);
            ProbeDevicePath(path, m_type, list, true);
        }
    }
    return true;
}
