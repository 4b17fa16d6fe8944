/*
 * Answers the device interface with neutral values and keeps no state. Opening and closing
 * succeed, transfers fail, and clones, children and relatives are null. Some getters call another
 * virtual getter, so one override in a derived double can change two answers.
 */
#pragma once

// A device that holds nothing and does nothing: test and benchmark doubles
// derive from it and override only what they exercise.

#include "engine/core/BCDevice.h"

namespace vemtra_test {

class NullDevice : public IBDevice {
public:
    bool Open(IBFile*) override { return true; }
    bool Close() override { return true; }
    // Fails without touching the buffer, so callers must not use its contents.
    bool Read(unsigned long long, void*, unsigned int, bool) override { return false; }
    bool Write(unsigned long long, void*, unsigned int, bool) override { return false; }
    bool ReadEx(unsigned long long, void*, unsigned int) override { return false; }
    IBDevice* Clone() override { return nullptr; }
    bool CreateImg(IBFile*, BICallback*) override { return false; }
    IBDevice* CreateChild(unsigned long long, unsigned long long, unsigned int, unsigned long long,
                          BFileSystemType) override
    {
        return nullptr;
    }
    // Frees nothing, so a double can live on the stack; one made with new must be deleted by its
    // owner.
    void Release() override {}
    bool IsDevcieExist() override { return true; }
    BDeviceType GetType() override { return BDeviceImageDisk; }
    // Follows an overridden GetShowName.
    BString GetName() override { return GetShowName(); }
    BString GetShowName() override { return BString(); }
    void SetShowName(BString) override {}
    unsigned long long GetSize() override { return 0; }
    unsigned int GetSectorSize() override { return 512; }
    // One sector per cluster, also when a double overrides only GetSectorSize.
    unsigned int GetClusterSize() override { return GetSectorSize(); }
    unsigned long long GetFirstClusterOffset() override { return 0; }
    BString GetFileSystemName(BFileSystemType) override { return BString(); }
    BString GetVolumeLabel() override { return BString(); }
    BFileSystemType GetFileSystemType() override { return BFsUnknown; }
    IBDevice* GetParent() override { return nullptr; }
    IBDevice* GetChild() override { return nullptr; }
    IBDevice* GetBrother() override { return nullptr; }
    void ClearFile() override {}
    bool Save(IBFile*) override { return false; }
    BString GetImgName() override { return BString(); }
    bool Compare(BString, unsigned long long, unsigned long long, unsigned int, unsigned long long) override
    {
        return false;
    }
    // The links are dropped: GetParent, GetChild and GetBrother still return null after these
    // calls unless a double overrides them.
    void SetParent(IBDevice*) override {}
    void SetChild(IBDevice*) override {}
    void SetBrother(IBDevice*) override {}
};

} // namespace vemtra_test
