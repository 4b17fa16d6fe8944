/*
 * Keeps the local, image and remote device lists and decides when an entry is added, dropped or
 * released. An enumeration takes the claim, creates its probers if it has none, drops devices that
 * went away, then lets the probers append new ones; images come in through AddDevice instead.
 * Searches by name or by extent go through local devices, then images, then remote ones. The
 * combined list only borrows pointers from those three, so ownership stays with them.
 */
#include "engine/BCDeviceEnum.h"

#include "engine/BCDiskEnum.h"
#include "engine/core/BCFileManager.h"
#include "engine/core/BCNet.h"
#include "engine/BCVolumeEnum.h"

namespace {

bool sameName(IBDevice* device, const BString& name) { return device->GetName().ICmp(name) == 0; }

// Matches by pointer, not by name, so two devices of the same name stay distinct; -1 means the
// list does not hold this one.
long indexOf(BList<IBDevice*>& list, IBDevice* device)
{
    for (unsigned i = 0; list.head && i < list.count; ++i)
        if (list.GetAt(i) == device)
            return long(i);
    return -1;
}

void appendAll(BList<IBDevice*>& to, BList<IBDevice*>& from)
{
    for (unsigned i = 0; from.head && i < from.count; ++i)
        to.Append(from.GetAt(i));
}

} // namespace

BCDeviceEnum* BCDeviceEnum::GetInstance()
{
    // Built on the first call and destroyed at program exit, when the destructor releases whatever
    // is still listed.
    static BCDeviceEnum instance;
    return &instance;
}

BCDeviceEnum::~BCDeviceEnum() { Clear(); }

bool BCDeviceEnum::refreshList(BList<IBCEnum*>& enumerators, BList<IBDevice*>& devices)
{
    // The index stays put after a removal because the next entry slides into its place: with A, B,
    // C and B gone, removing index 1 leaves C at 1, which is checked next.
    for (unsigned i = 0; devices.head && i < devices.count;) {
        // A device that went away is dropped but not released: handles given
        // out earlier stay valid.
        if (!devices.GetAt(i)->IsDevcieExist())
            devices.RemoveAt(i);
        else
            ++i;
    }
    // Probers run after the dropping, since they skip names the list already holds: a stale entry
    // would keep its returned device from being opened anew.
    for (unsigned i = 0; enumerators.head && i < enumerators.count; ++i)
        enumerators.GetAt(i)->Enum(&devices);
    return true;
}

bool BCDeviceEnum::EnumLocalDevice()
{
    // The claim is held by this object until the function returns, so it covers both the probing
    // and the closing of disk files below.
    const BCDeviceEnumerationGuard enumeration;
    if (!enumeration.Claimed())
        return false;
    // Probers are created once and reused; Clear empties this list, so the next enumeration
    // creates them again.
    if (m_localEnums.count == 0) {
        m_localEnums.Append(new BCDiskEnum(BDeviceLocalDisk));
        m_localEnums.Append(new BCVolumeEnum(BDeviceLocalVolume));
    }
    refreshList(m_localEnums, m_localDevices);
    // A disk's number follows the disk, so a read opens that disk again or
    // nothing. A volume's letter names it only while it is mounted, and a
    // user who unmounts a volume before scanning it still means to read it:
    // volumes keep their files.
    for (unsigned i = 0; m_localDevices.head && i < m_localDevices.count; ++i)
        if (m_localDevices.GetAt(i)->GetType() == BDeviceLocalDisk)
            static_cast<BCDevice*>(m_localDevices.GetAt(i))->Rest();
    return true;
}

bool BCDeviceEnum::EnumInternetDevice(BString host, unsigned short port)
{
    const BCDeviceEnumerationGuard enumeration;
    if (!enumeration.Claimed())
        return false;
    if (m_remoteEnums.count == 0) {
        // Connecting comes before the probers are added, so a failed attempt leaves the list empty
        // and the next call tries again. Once probers are listed, host and port are not looked at
        // until Clear.
        if (!BCOPClent::InitNet(host.Buffer(), short(port)))
            return false;
        m_remoteEnums.Append(new BCDiskEnum(BDeviceRemoteDisk));
        m_remoteEnums.Append(new BCVolumeEnum(BDeviceRemoteVolume));
    }
    return refreshList(m_remoteEnums, m_remoteDevices);
}

bool BCDeviceEnum::IsTarnex(BString host, unsigned short port) { return LinkTarnex(host.Buffer(), port); }

IBDevice* BCDeviceEnum::AddDevice(IBFile* file, BDeviceType type, bool keep)
{
    if (!IsImgDevice(type) || !file)
        return nullptr;
    // Opened before any listed image is touched, so a file that cannot be opened leaves the image
    // of the same name in place.
    if (!file->Open(BFileRead, type))
        return nullptr;
    if (!keep)
        DeleteImgDevice(BString(file->Name()));
    BCDevice* device = BCDevice::GetInstance(type);
    // On failure the new device is released before the file is closed, and the file object itself
    // is left to the caller.
    if (!device->Open(file)) {
        device->Release();
        file->Close();
        return nullptr;
    }
    m_imageDevices.Append(device);
    device->SetShowName(file->ShowName());
    return device;
}

bool BCDeviceEnum::GetDeivceList(BList<IBDevice*>** out)
{
    if (!out)
        return false;
    // Emptied and refilled on each call, so the list handed out earlier changes under a caller
    // that still walks it.
    m_allDevices.Clear();
    appendAll(m_allDevices, m_localDevices);
    appendAll(m_allDevices, m_imageDevices);
    appendAll(m_allDevices, m_remoteDevices);
    *out = &m_allDevices;
    return true;
}

bool BCDeviceEnum::IsDeviceExist(BString name)
{
    return IsDeviceExist(&m_localDevices, name) || IsDeviceExist(&m_imageDevices, name) ||
           IsDeviceExist(&m_remoteDevices, name);
}

bool BCDeviceEnum::IsDeviceExist(BList<IBDevice*>* list, BString name)
{
    if (!list || list->count == 0)
        return false;
    for (unsigned i = 0; list->head && i < list->count; ++i)
        if (sameName(list->GetAt(i), name))
            return true;
    return false;
}

bool BCDeviceEnum::IsDeviceExist(BList<IBDevice*>* list, IBFile* file)
{
    if (!list || !file)
        return false;
    return IsDeviceExist(list, BString(file->Name()));
}

IBDevice* BCDeviceEnum::FindDevice(BString name, unsigned long long start, unsigned long long end,
                                   unsigned int clusterSize, unsigned long long firstClusterOffset)
{
    // The first match wins, so a local device is returned ahead of an image or remote one that
    // matches too.
    for (BList<IBDevice*>* list : {&m_localDevices, &m_imageDevices, &m_remoteDevices})
        for (unsigned i = 0; list->head && i < list->count; ++i)
            if (list->GetAt(i)->Compare(name, start, end, clusterSize, firstClusterOffset))
                return list->GetAt(i);
    return nullptr;
}

bool BCDeviceEnum::IsImgDeviceExist(BList<IBDevice*>* list, BString imageName)
{
    if (!list)
        return false;
    for (unsigned i = 0; list->head && i < list->count; ++i)
        if (list->GetAt(i)->GetImgName().ICmp(imageName) == 0)
            return true;
    return false;
}

void BCDeviceEnum::MoveDevice(IBDevice* device)
{
    for (BList<IBDevice*>* list : {&m_localDevices, &m_imageDevices, &m_remoteDevices}) {
        const long index = indexOf(*list, device);
        if (index >= 0) {
            // Only the list entry goes; a device found in none of the lists is left alone without
            // notice.
            list->RemoveAt(unsigned(index));
            return;
        }
    }
}

void BCDeviceEnum::DeleteImgDevice(BString imageName)
{
    for (unsigned i = 0; m_imageDevices.head && i < m_imageDevices.count; ++i) {
        IBDevice* device = m_imageDevices.GetAt(i);
        if (device->GetImgName().ICmp(imageName) == 0) {
            // Taken off the list before the release, so the list never holds a released pointer.
            // Only the first match goes; further images of that name, possible when added with
            // keep, stay.
            m_imageDevices.RemoveAt(i);
            device->Release();
            return;
        }
    }
}

void BCDeviceEnum::Clear()
{
    ReleaseEnum(m_localEnums);
    ReleaseEnum(m_remoteEnums);
    ReleaseDevice(m_localDevices);
    ReleaseDevice(m_imageDevices);
    ReleaseDevice(m_remoteDevices);
}

bool BCDeviceEnum::GetFileManagerFromFileID(void* fileId, void** out)
{
    if (!fileId) {
        if (out)
            *out = nullptr;
        return false;
    }
    // The cast is unchecked: fileId must point to a BFileInfor. A null one gives false and a null
    // result, and out itself may be null.
    if (out)
        *out = static_cast<BFileInfor*>(fileId)->owner;
    return true;
}

void BCDeviceEnum::ReleaseEnum(BList<IBCEnum*>& list)
{
    for (unsigned i = 0; list.head && i < list.count; ++i)
        list.GetAt(i)->Release();
    list.Clear();
}

void BCDeviceEnum::ReleaseDevice(BList<IBDevice*>& list)
{
    for (unsigned i = 0; list.head && i < list.count; ++i)
        list.GetAt(i)->Release();
    list.Clear();
}
