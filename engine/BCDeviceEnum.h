#pragma once


#include "engine/core/BCDevice.h"
#include "engine/core/BCList.h"
#include "engine/core/BCString.h"

// One prober of top-level devices (disks or volumes).
class IBCEnum {
public:
    virtual bool Enum(BList<IBDevice*>* list) = 0;
    virtual void Release() = 0;

protected:
    ~IBCEnum() = default;
};

class IBDeviceEnum {
public:
    virtual bool EnumLocalDevice() = 0;
    virtual bool EnumInternetDevice(BString host, unsigned short port) = 0;
    virtual bool IsTarnex(BString host, unsigned short port) = 0;
    virtual IBDevice* AddDevice(IBFile* file, BDeviceType type, bool keep) = 0;
    virtual bool GetDeivceList(BList<IBDevice*>** out) = 0;
    virtual bool IsDeviceExist(BString name) = 0;
    virtual IBDevice* FindDevice(BString name, unsigned long long start, unsigned long long end,
                                 unsigned int clusterSize, unsigned long long firstClusterOffset) = 0;
    virtual bool IsImgDeviceExist(BList<IBDevice*>* list, BString imageName) = 0;
    virtual void MoveDevice(IBDevice* device) = 0;
    virtual void DeleteImgDevice(BString imageName) = 0;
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

    // Enumeration closes and reopens the file objects of listed devices, and
    // a walk of the device tree reads what a scan rebuilds, so neither may
    // overlap a scan or a save. An enumeration is refused while devices are
    // in use; a device use that begins during an enumeration waits for it.
    static void BeginDeviceUse();
    static void EndDeviceUse();
    static bool IsDeviceInUse();
    static bool BeginEnumeration();
    static void EndEnumeration();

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

// Holds the devices against enumeration for as long as it lives. Any number
// of holders may coexist (a scan and a save of its files).
class BCDeviceUseGuard {
public:
    BCDeviceUseGuard() { BCDeviceEnum::BeginDeviceUse(); }
    ~BCDeviceUseGuard() { BCDeviceEnum::EndDeviceUse(); }
    BCDeviceUseGuard(const BCDeviceUseGuard&) = delete;
    BCDeviceUseGuard& operator=(const BCDeviceUseGuard&) = delete;
};

// Claims the device list for an enumeration or a walk of the device tree;
// the claim fails while devices are in use. Its holder must not begin a
// device use: that would wait for the claim to end.
class BCDeviceEnumerationGuard {
public:
    BCDeviceEnumerationGuard() : m_claimed(BCDeviceEnum::BeginEnumeration()) {}
    ~BCDeviceEnumerationGuard()
    {
        if (m_claimed)
            BCDeviceEnum::EndEnumeration();
    }
    BCDeviceEnumerationGuard(const BCDeviceEnumerationGuard&) = delete;
    BCDeviceEnumerationGuard& operator=(const BCDeviceEnumerationGuard&) = delete;
    bool Claimed() const { return m_claimed; }

private:
    bool m_claimed;
};
