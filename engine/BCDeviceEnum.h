#pragma once

#include "engine/core/BCDevice.h"
#include "engine/core/BCDeviceUse.h"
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
