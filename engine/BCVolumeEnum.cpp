/*
 * Offers each drive letter's device path to ProbeDevicePath and reports success whatever was
 * found.
 */
#include "engine/BCVolumeEnum.h"

#include "engine/BCDiskEnum.h"

bool BCVolumeEnum::Enum(BList<IBDevice*>* list)
{
    for (char letter = 'C'; letter <= 'Z'; ++letter) {
        BString path;
        path.sprintf("\\\\.\\%c:", letter);
        ProbeDevicePath(path, m_type, list, false);
    }
    return true;
}
