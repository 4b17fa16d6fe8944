#pragma once

#include <cstdint>

#include "engine/core/BCList.h"
#include "engine/core/BCString.h"
#include "engine/core/BCSyncObj.h"
#include "engine/core/BCType.h"

class BCOPClent;

// A byte store: an ordinary file, a raw disk or volume, or a remote disk.
// No virtual destructor: objects end through Release(). Offsets, sizes and
// counts are in bytes. Read, Write, Seek, ReadLine, SetLine and AtEnd take
// the object's lock, so any thread may call them; the other calls belong to
// one thread at a time. Calls that need the store open it for reading (for
// writing, the Write and Resize calls) when it is not open yet.
class IBFile {
public:
    // Opens the store; true when already open. Device paths ("\\.\...")
    // are only ever opened for reading. False when it cannot be opened.
    virtual bool Open(BFileAccessMode mode, BDeviceType type) = 0;
    // Reads up to `count` bytes at the current position and moves past them;
    // returns the bytes read, 0 at the end or on failure.
    virtual unsigned Read(char* buffer, unsigned count) = 0;
    // The next non-empty line of a text file (UTF-16 with its mark, else
    // UTF-8; the whole file, at most 2 GiB, is read on first use); empty
    // past the last line or on failure.
    virtual BString ReadLine() = 0;
    // Makes `index` (0 = first) the line ReadLine gives next; always true.
    virtual bool SetLine(unsigned index) = 0;
    // Reads up to `count` bytes at `offset` and leaves the position after
    // them; returns the bytes read, 0 on failure.
    virtual unsigned Read(char* buffer, unsigned count, unsigned long long offset) = 0;
    // Writes at the current position; returns the bytes written, 0 on
    // failure, for a store opened read-only, a device or a remote store.
    virtual unsigned Write(char* buffer, unsigned count) = 0;
    // Writes at `offset`; as Write above.
    virtual unsigned Write(char* buffer, unsigned count, unsigned long long offset) = 0;
    // Past the last line when lines were read, else position >= Size();
    // never true for a remote store.
    virtual bool AtEnd() = 0;
    // Moves the position; a failure is not reported.
    virtual void Seek(unsigned long long position) = 0;
    // The current position; 0 when the store cannot be opened.
    virtual unsigned long long Tell() = 0;
    // The length of an ordinary file; 0 for a local device (see
    // GetDeviceSize()) or when the store cannot be opened. A remote store
    // gives its device size.
    virtual unsigned long long Size() = 0;
    // Flushes what was written and closes; false only when a remote close
    // fails. The object stays usable and reopens on the next call.
    virtual bool Close() = 0;
    virtual bool IsOpen() = 0;
    // Sets an ordinary file's length and moves the position there; false for
    // a remote or read-only store or on failure.
    virtual bool Resize(unsigned long long size) = 0;
    // Closes and removes an ordinary file; devices and remote stores are
    // never removed (false).
    virtual bool Delete() = 0;
    // The engine path as given; owned by the object, valid while it lives.
    virtual const char16_t* Path() = 0;
    // The last path component; owned by the object.
    virtual const char16_t* Name() = 0;
    // The extension with its full stop ("" without one).
    virtual BString ExName() = 0;
    // The name without its extension.
    virtual BString ShowName() = 0;
    // A new, unopened object for the same path; the caller releases it.
    virtual IBFile* CreateObj() = 0;
    // True when the store cannot be opened or holds no bytes.
    virtual bool IsFilterDevice() = 0;
    // True for removable or optical media.
    virtual bool IsMobileDevice() = 0;
    // The byte length of a device, or of an ordinary file; 0 on failure.
    virtual unsigned long long GetDeviceSize() = 0;
    // The logical sector size; 512 when the store cannot tell.
    virtual unsigned GetDeviceSectorSize() = 0;
    // The mounted file system's total size, else GetDeviceSize().
    virtual unsigned long long GetVolumeSize() = 0;
    // Closes and frees the object; it must not be used afterwards.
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
    // "C:" or "\\.\C:": a volume the device list shows by its letter.
    static bool NamesDriveLetter(const BString& path);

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
