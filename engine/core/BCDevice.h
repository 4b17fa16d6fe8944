#pragma once

#include <atomic>

#include <cstdint>
#include <vector>

#include "engine/core/BCFile.h"
#include "engine/core/BCString.h"
#include "engine/core/BCType.h"

class BICallback;
class BFileManager;
class BCDevice;
class BCSerialize;

// Geometry of a device; the analysers' record of a volume found in a deep scan.
struct BVolumeBrief {
    BCDevice* device = nullptr;
    uint64_t size = 0;
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t firstClusterOffset = 0;
    uint32_t clusterSize = 0;
    uint32_t reserved1 = 0;
    uint32_t reserved2 = 0;
    uint8_t reservedByte = 0;
    BFileSystemType fileSystemType = BFsUnknown;
};

// In-memory copy of the first 1,576 bytes of a disk-image trailer.
struct BImgFileFlag {
    uint32_t magic;
    uint32_t type;
    uint64_t size;
    uint32_t sectorSize;
    uint32_t clusterSize;
    uint64_t firstClusterOffset;
    uint32_t fileSystemType;
    char16_t deviceName[512];
    char16_t showName[256];
    uint32_t zero;
};

constexpr uint32_t kImageTrailerMagic = 0xFFE0FFEEu;
constexpr unsigned kImageTrailerSize = 4096;

// A disk, volume, image file or found partition. No virtual destructor:
// objects end through Release(), which takes the subtree and later brothers.
// Offsets and sizes are in bytes, counted from the device's own start. Read
// and ReadEx go through the file object's lock: any thread may read. The
// tree (CreateChild, Set*, ClearFile, Release) changes on one thread at a
// time, and never while another thread walks it (see BCDeviceUse).
class IBDevice {
public:
    // Opens a copy of `file` (the caller keeps and releases its own); the
    // first opening also reads the geometry (an image's trailer, the file
    // system). False when the file cannot be opened or holds nothing.
    virtual bool Open(IBFile* file) = 0;
    // Closes the file object (reads reopen nothing); false when not open.
    virtual bool Close() = 0;
    // Reads `length` bytes at `offset`; with `clip`, no further than the
    // device's end (false at or past it). Bytes not read are zeroed. True
    // when at least one byte was read.
    virtual bool Read(unsigned long long offset, void* buffer, unsigned int length, bool clip) = 0;
    // The engine never writes to a device: always false.
    virtual bool Write(unsigned long long offset, void* buffer, unsigned int length, bool clip) = 0;
    // Read, clipped, with `offset` counted from GetFirstClusterOffset().
    virtual bool ReadEx(unsigned long long offset, void* buffer, unsigned int length) = 0;
    // A new device over the same file and range, opened; the caller releases
    // it. Null when it cannot be opened.
    virtual IBDevice* Clone() = 0;
    // Copies the whole device into `target` with a 4,096-byte trailer after
    // it; reports BCallbackImageProgress and honours IsStop on the caller's
    // thread. On a failure or a stop the target is removed and false
    // returned. The caller keeps `target`.
    virtual bool CreateImg(IBFile* target, BICallback* callback) = 0;
    // A volume over [start, end) of this device (end clipped to this one's),
    // added to its children: this device owns and releases it. A resumed
    // scan gets back the matching child it had. Null for an empty range or
    // when the file cannot be opened.
    virtual IBDevice* CreateChild(unsigned long long start, unsigned long long end, unsigned int clusterSize,
                                  unsigned long long firstClusterOffset, BFileSystemType fileSystemType) = 0;
    // Frees this device, its children and its later brothers; a parent still
    // pointing here must forget it first.
    virtual void Release() = 0;
    // Reopens the file object: false when the device has gone. Not while
    // another thread reads it.
    virtual bool IsDevcieExist() = 0;
    virtual BDeviceType GetType() = 0;
    // The device's engine name; for an image, the name of the device it
    // copies.
    virtual BString GetName() = 0;
    // The name shown to the user (not translated).
    virtual BString GetShowName() = 0;
    virtual void SetShowName(BString name) = 0;
    // In bytes.
    virtual unsigned long long GetSize() = 0;
    // In bytes.
    virtual unsigned int GetSectorSize() = 0;
    // In bytes; the sector size where no file system says otherwise.
    virtual unsigned int GetClusterSize() = 0;
    // Where cluster 0 would start, in bytes from the device's start; kept
    // modulo 2^64, so it may stand for a position before the start.
    virtual unsigned long long GetFirstClusterOffset() = 0;
    // The name of `type`, or of the device's own file system for BFsUnknown.
    virtual BString GetFileSystemName(BFileSystemType type) = 0;
    virtual BString GetVolumeLabel() = 0;
    virtual BFileSystemType GetFileSystemType() = 0;
    // The tree: parent, first child, next brother; null where none. Not owned
    // by the caller.
    virtual IBDevice* GetParent() = 0;
    virtual IBDevice* GetChild() = 0;
    virtual IBDevice* GetBrother() = 0;
    // Empties the catalogue and releases the children (found volumes).
    virtual void ClearFile() = 0;
    // Writes the scan state of this device and its tree to `file`, which
    // must be empty (the caller keeps it); false on any failure, the reason
    // in BCScanState's last error.
    virtual bool Save(IBFile* file) = 0;
    // The name of the file the device was opened from.
    virtual BString GetImgName() = 0;
    // True when name (case folded), range, cluster size and first cluster
    // all match.
    virtual bool Compare(BString name, unsigned long long start, unsigned long long end, unsigned int clusterSize,
                         unsigned long long firstClusterOffset) = 0;
    // Links without taking or giving ownership; SetChild appends to the
    // children (once) and sets the child's parent.
    virtual void SetParent(IBDevice* parent) = 0;
    virtual void SetChild(IBDevice* child) = 0;
    virtual void SetBrother(IBDevice* brother) = 0;

protected:
    ~IBDevice() = default;
};

class BCDevice final : public IBDevice {
public:
    static BCDevice* GetInstance(BDeviceType type);

    bool Open(IBFile* file) override;
    bool Close() override;
    bool Read(unsigned long long offset, void* buffer, unsigned int length, bool clip) override;
    bool Write(unsigned long long offset, void* buffer, unsigned int length, bool clip) override;
    bool ReadEx(unsigned long long offset, void* buffer, unsigned int length) override;
    IBDevice* Clone() override;
    bool CreateImg(IBFile* target, BICallback* callback) override;
    IBDevice* CreateChild(unsigned long long start, unsigned long long end, unsigned int clusterSize,
                          unsigned long long firstClusterOffset, BFileSystemType fileSystemType) override;
    void Release() override;
    bool IsDevcieExist() override;
    BDeviceType GetType() override { return m_type; }
    BString GetName() override;
    BString GetShowName() override { return m_showName; }
    void SetShowName(BString name) override { m_showName = name; }
    unsigned long long GetSize() override { return m_size; }
    unsigned int GetSectorSize() override { return m_sectorSize; }
    unsigned int GetClusterSize() override { return m_clusterSize; }
    unsigned long long GetFirstClusterOffset() override { return m_firstClusterOffset; }
    BString GetFileSystemName(BFileSystemType type) override;
    BString GetVolumeLabel() override { return m_volumeLabel; }
    BFileSystemType GetFileSystemType() override { return m_fileSystemType; }
    IBDevice* GetParent() override { return m_parent; }
    IBDevice* GetChild() override { return m_child; }
    IBDevice* GetBrother() override { return m_brother; }
    void ClearFile() override;
    bool Save(IBFile* file) override;
    BString GetImgName() override { return m_deviceName; }
    bool Compare(BString name, unsigned long long start, unsigned long long end, unsigned int clusterSize,
                 unsigned long long firstClusterOffset) override;
    void SetParent(IBDevice* parent) override { m_parent = parent; }
    void SetChild(IBDevice* child) override;
    void SetBrother(IBDevice* brother) override;

    BFileManager* GetFileManager() { return m_fileManager; }
    IBFile* GetFile() { return m_file; }
    // Lets go of the file of a disk that is only listed, with its tree: a
    // disk held open keeps a detached loop device attached for as long as
    // the list is shown. The next read opens it again by its engine name,
    // which names the same disk or none. Under the enumeration claim only;
    // false when it was not open.
    bool Rest();
    // Whether the list let go of the file: a read that fails then may mean
    // the disk is gone.
    bool IsResting() const { return m_resting; }
    bool CheckOffset(unsigned long long offset);
    // The part of the device its file really holds: less than the size when a
    // boot sector names a volume longer than a truncated image or cut-off partition.
    unsigned long long GetStoredSize();
    static unsigned long long StoredSize(IBDevice* device);
    // The part of the medium the device's file holds from the device's start:
    // more than the size when a file system fills only the start of a volume
    // image or partition. A device inside another spans its own extent.
    unsigned long long GetMediumSize();
    static unsigned long long MediumSize(IBDevice* device);
    void EnableResumeMerge();
    bool IsResumed() const { return m_resumed; }

    static bool GetVolumeInfor(IBDevice* device, unsigned int& clusterSize, unsigned long long& firstClusterOffset,
                               unsigned long long& size, BFileSystemType& fileSystemType);
    void GetVolumeBrief(BVolumeBrief& brief);
    void SetVolumeBrief(const BVolumeBrief& brief);
    static bool GetImgInfor(IBFile* file, BImgFileFlag& flag);

    // Shared by the boot-sector checks: sector 0 read in one bounded step;
    // false when the device's sector size cannot hold a boot sector.
    static bool ReadBootSector(IBDevice* device, std::vector<unsigned char>& sector);
    // Ends in 55 AA and holds `text` (ASCII, any case) at textOffset.
    static bool IsBootSector(const std::vector<unsigned char>& sector, unsigned textOffset, const char* text);
    // count x unit in bytes; false when it is 0 or overflows. Not bounded by the
    // device: a truncated image still holds the volume its boot sector names.
    static bool VolumeBytes(IBDevice* device, unsigned long long count, unsigned long long unit,
                            unsigned long long& bytes);

    bool IsVolume() const;
    bool IsDisk() const;
    bool IsImgDevice() const { return m_type == BDeviceImageDisk || m_type == BDeviceImageVolume; }
    bool IsImgVolume() const { return m_type == BDeviceImageVolume; }
    bool IsImgDisk() const { return m_type == BDeviceImageDisk; }
    static bool GetVolumeType(BDeviceType& type);
    static bool TransformType(BDeviceType& type);

    // Snapshot restore needs the fields that no operation sets.
    void SetReserved(uint32_t word1, uint32_t word2, uint8_t byte);
    void GetReserved(uint32_t& word1, uint32_t& word2, uint8_t& byte) const;
    void SetVolumeLabel(BString label) { m_volumeLabel = label; }
    void SetSectorSize(unsigned int size) { m_sectorSize = size; }
    void SetSourceName(BString name) { m_sourceName = name; }
    BString GetSourceName() const { return m_sourceName; }
    void SetDeviceName(BString name) { m_deviceName = name; }
    bool IsRemovable() const { return m_removable; }
    unsigned long long GetStartOffset() const { return m_start; }
    unsigned long long GetEndOffset() const { return m_end; }
    unsigned GetChildCount() const { return m_childCount; }

    // Legacy serializer walk; the serializer stores nothing.
    bool Save(BCSerialize* serializer);
    static bool Load(BCDevice* device, BCSerialize* serializer, BICallback* callback);

private:
    explicit BCDevice(BDeviceType type);
    ~BCDevice();

    void openImage();
    void openRawImage();
    void openLocal(IBFile* given);
    void noteFileBytes();
    bool readable();
    unsigned long long storedUpTo(unsigned long long end);
    bool copyToImage(IBFile* target, char* buffer, unsigned long long offset, unsigned length);
    bool writeImageTrailer(IBFile* target, BDeviceType imageType);
    unsigned childNumber(unsigned long long start);
    BCDevice* findResumedChild(unsigned long long start, unsigned long long end, unsigned int clusterSize,
                               unsigned long long firstClusterOffset, BFileSystemType fileSystemType);

    bool m_resumed = false;
    BFileManager* m_fileManager = nullptr;
    IBDevice* m_parent = nullptr;
    BCDevice* m_brother = nullptr;
    BCDevice* m_child = nullptr;
    IBFile* m_file = nullptr;
    std::atomic<unsigned long long> m_fileBytes{0};
    BString m_deviceName;
    bool m_removable = false;
    bool m_opened = false;
    // Closed by Rest(): a read opens the file again.
    bool m_resting = false;
    BDeviceType m_type;
    unsigned long long m_size = 0;
    unsigned long long m_start = 0;
    unsigned long long m_end = 0;
    // Where the medium ends in the file; 0 where only the device's own end is known.
    unsigned long long m_mediumEnd = 0;
    unsigned long long m_firstClusterOffset = 0;
    unsigned int m_clusterSize = 0;
    uint32_t m_reserved1 = 0;
    uint32_t m_reserved2 = 0;
    uint8_t m_reservedByte = 0;
    BFileSystemType m_fileSystemType = BFsUnknown;
    unsigned int m_sectorSize = 0;
    BString m_sourceName;
    BString m_volumeLabel;
    BString m_showName;
    unsigned int m_childCount = 0;
};

// The catalogue of a device the engine made.
inline BFileManager* catalogueOf(IBDevice* device) { return static_cast<BCDevice*>(device)->GetFileManager(); }
