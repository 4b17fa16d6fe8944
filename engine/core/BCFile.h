#pragma once

#include <cstdint>

#include "engine/core/BCList.h"
#include "engine/core/BCString.h"
#include "engine/core/BCSyncObj.h"
#include "engine/core/BCType.h"

class BCOPClent;

// A byte store: an ordinary file, a raw disk or volume, or a remote disk.
// No virtual destructor: objects end through Release().
class IBFile {
public:
    virtual bool Open(BFileAccessMode mode, BDeviceType type) = 0;
    virtual unsigned Read(char* buffer, unsigned count) = 0;
    virtual BString ReadLine() = 0;
    virtual bool SetLine(unsigned index) = 0;
    virtual unsigned Read(char* buffer, unsigned count, unsigned long long offset) = 0;
    virtual unsigned Write(char* buffer, unsigned count) = 0;
    virtual unsigned Write(char* buffer, unsigned count, unsigned long long offset) = 0;
    virtual bool AtEnd() = 0;
    virtual void Seek(unsigned long long position) = 0;
    virtual unsigned long long Tell() = 0;
    virtual unsigned long long Size() = 0;
    virtual bool Close() = 0;
    virtual bool IsOpen() = 0;
    virtual bool Resize(unsigned long long size) = 0;
    virtual bool Delete() = 0;
    virtual const char16_t* Path() = 0;
    virtual const char16_t* Name() = 0;
    virtual BString ExName() = 0;
    virtual BString ShowName() = 0;
    virtual IBFile* CreateObj() = 0;
    virtual bool IsFilterDevice() = 0;
    virtual bool IsMobileDevice() = 0;
    virtual unsigned long long GetDeviceSize() = 0;
    virtual unsigned GetDeviceSectorSize() = 0;
    virtual unsigned long long GetVolumeSize() = 0;
    virtual void Release() = 0;

protected:
    ~IBFile() = default;
};

class BFile : public IBFile {
public:
    BFile(BString path, bool remote);
    BFile(const BFile& other);
    BFile& operator=(const BFile&) = delete;
    virtual ~BFile();

    bool Open(BFileAccessMode mode, BDeviceType type) override;
    unsigned Read(char* buffer, unsigned count) override;
    BString ReadLine() override;
    bool SetLine(unsigned index) override;
    unsigned Read(char* buffer, unsigned count, unsigned long long offset) override;
    unsigned Write(char* buffer, unsigned count) override;
    unsigned Write(char* buffer, unsigned count, unsigned long long offset) override;
    bool AtEnd() override;
    void Seek(unsigned long long position) override;
    unsigned long long Tell() override;
    unsigned long long Size() override;
    bool Close() override;
    bool IsOpen() override;
    bool Resize(unsigned long long size) override;
    bool Delete() override;
    const char16_t* Path() override;
    const char16_t* Name() override;
    BString ExName() override;
    BString ShowName() override;
    IBFile* CreateObj() override;
    bool IsFilterDevice() override;
    bool IsMobileDevice() override;
    unsigned long long GetDeviceSize() override;
    unsigned GetDeviceSectorSize() override;
    unsigned long long GetVolumeSize() override;
    void Release() override;

    bool LoadLines();
    void RefreshName();
    // The drive root ("C:\") of a drive-letter or "\\.\C:" path; for a mounted
    // Linux block device, its mount point. Empty otherwise.
    BString GetRootPath();
    bool IsDevicePath();
    bool QueryFileSize(unsigned long long& out);
    bool QueryDiskLength(unsigned long long& out);
    unsigned __Read(char* buffer, unsigned count);
    unsigned __Write(char* buffer, unsigned count);
    bool __Seek(unsigned long long position);

    static bool IsExist(BString path);
    static BString GetVolumeShowName(BString path, BDeviceType type);

protected:
    bool isRemote() const { return m_remote != nullptr; }
    bool ensureOpen(BFileAccessMode mode);
    // Where the engine path leads on this machine ("\\.\" names resolved).
    std::string nativePath();
    // The block device behind this object's path, when it is one.
    std::string backingDevice();

    BCCriticalSection m_lock;
    BFileAccessMode m_mode = BFileRead;
    int m_fd = -1;
    bool m_readOnly = true;
    unsigned long long m_position = 0;
    unsigned long long m_size = 0;
    bool m_open = false;
    BCOPClent* m_remote = nullptr;
    BString m_path;
    BString m_name;
    int m_remoteHandle = -1;
    unsigned m_lineCursor = 0;
    BList<BString> m_lines;
};
