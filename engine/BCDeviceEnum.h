#pragma once

#include "engine/core/BCDevice.h"
#include "engine/core/BCDeviceUse.h"
#include "engine/core/BCList.h"
#include "engine/core/BCString.h"

// One prober of top-level devices (disks or volumes). Called by
// BCDeviceEnum under its enumeration claim, on that caller's thread.
class IBCEnum {
public:
    // Appends to `list` every device it finds that the list does not hold yet
    // (by name), opened; the list's owner releases them. True even when none
    // is found.
    virtual bool Enum(BList<IBDevice*>* list) = 0;
    // Frees the prober.
    virtual void Release() = 0;

protected:
    ~IBCEnum() = default;
};

// The registry of top-level devices: local disks and volumes, opened images,
// remote ones. It owns every device it lists (and their trees) until Clear;
// callers borrow them. Enumerations take the enumeration claim (BCDeviceUse)
// and are refused (false) while devices are in use; the other calls change
// or read the lists without a lock, so the registry belongs to one thread at
// a time (the interface layer's device service).
class IBDeviceEnum {
public:
    // Drops local devices that went away (kept alive, not released: handles
    // given out stay valid) and adds new ones; the listed disks then hold no
    // file open until they are read (BCDevice::Rest). False while devices are
    // in use.
    virtual bool EnumLocalDevice() = 0;
    // As EnumLocalDevice for the agent at host:port (connecting on first
    // use); false when it cannot be reached or devices are in use.
    virtual bool EnumInternetDevice(BString host, unsigned short port) = 0;
    // Whether the agent at host:port answers; once true, stays true.
    virtual bool IsTarnex(BString host, unsigned short port) = 0;
    // Opens `file` (kept by the caller) as an image device of `type` and
    // lists it; without `keep`, an image listed under the same name is
    // released first. Null when the type is no image type or the file cannot
    // be opened.
    virtual IBDevice* AddDevice(IBFile* file, BDeviceType type, bool keep) = 0;
    // All listed devices (local, images, remote) in a list the registry owns,
    // valid until the next call.
    virtual bool GetDeivceList(BList<IBDevice*>** out) = 0;
    // Whether a listed device has this name (case folded).
    virtual bool IsDeviceExist(BString name) = 0;
    // The listed top-level device that IBDevice::Compare matches; null when
    // none.
    virtual IBDevice* FindDevice(BString name, unsigned long long start, unsigned long long end,
                                 unsigned int clusterSize, unsigned long long firstClusterOffset) = 0;
    // Whether `list` holds a device opened from an image of this name.
    virtual bool IsImgDeviceExist(BList<IBDevice*>* list, BString imageName) = 0;
    // Takes `device` off the lists without releasing it: the caller now owns
    // it.
    virtual void MoveDevice(IBDevice* device) = 0;
    // Takes the image device of this name off the list and releases it.
    virtual void DeleteImgDevice(BString imageName) = 0;
    // Releases every prober and every listed device.
    virtual void Clear() = 0;

protected:
    ~IBDeviceEnum() = default;
};

// The process-wide registry of top-level devices.
class BCDeviceEnum : public IBDeviceEnum {
public:
    static BCDeviceEnum* GetInstance();

    bool EnumLocalDevice() override;
    bool EnumInternetDevice(BString host, unsigned short port) override;
    bool IsTarnex(BString host, unsigned short port) override;
    IBDevice* AddDevice(IBFile* file, BDeviceType type, bool keep) override;
    bool GetDeivceList(BList<IBDevice*>** out) override;
    bool IsDeviceExist(BString name) override;
    IBDevice* FindDevice(BString name, unsigned long long start, unsigned long long end, unsigned int clusterSize,
                         unsigned long long firstClusterOffset) override;
    bool IsImgDeviceExist(BList<IBDevice*>* list, BString imageName) override;
    void MoveDevice(IBDevice* device) override;
    void DeleteImgDevice(BString imageName) override;
    void Clear() override;

    static bool IsImgDevice(BDeviceType type) { return type >= BDeviceImageFile && type <= BDeviceImageVolume; }
    static bool IsDeviceExist(BList<IBDevice*>* list, BString name);
    static bool IsDeviceExist(BList<IBDevice*>* list, IBFile* file);
    static bool GetFileManagerFromFileID(void* fileId, void** out);
    static void ReleaseEnum(BList<IBCEnum*>& list);
    static void ReleaseDevice(BList<IBDevice*>& list);

    // The device-use claim (BCDeviceUse), kept here for the callers above.
    static void BeginDeviceUse() { BCDeviceUse::Begin(); }
    static void EndDeviceUse() { BCDeviceUse::End(); }
    static bool IsDeviceInUse() { return BCDeviceUse::IsInUse(); }
    static bool BeginEnumeration() { return BCDeviceUse::BeginEnumeration(); }
    static void EndEnumeration() { BCDeviceUse::EndEnumeration(); }

    ~BCDeviceEnum();

private:
    BCDeviceEnum() = default;
    bool refreshList(BList<IBCEnum*>& enumerators, BList<IBDevice*>& devices);

    BList<IBCEnum*> m_localEnums;
    BList<IBCEnum*> m_remoteEnums;
    BList<IBDevice*> m_localDevices;
    BList<IBDevice*> m_imageDevices;
    BList<IBDevice*> m_remoteDevices;
    BList<IBDevice*> m_allDevices;
};
