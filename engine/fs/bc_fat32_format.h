#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/core/BCDevice.h"
#include "engine/core/BICallback.h"
#include "engine/core/BCIAnalyze.h"
#include "engine/fs/bc_fat32.h"

class BCBitmap;
class BFileInfor;

// The FAT parser of the deep scan: finds FAT16 and FAT32 volumes by their
// boot sectors (or, on a volume whose boot sector is gone, by where its
// directories lie) and lists every entry of every directory-looking sector,
// live or deleted, into the catalogue of the volume that holds it.
class BCFat32Format final : public BCIAnalyze {
public:
    BCFat32Format(IBDevice* device, BICallback* callback);
    BCFat32Format(const BCFat32Format&) = delete;
    BCFat32Format& operator=(const BCFat32Format&) = delete;

    bool Analyze(unsigned long long offset, BCIAnalyzeBuffer* buffer) override;
    bool AnalyzeFinish(bool flag) override;
    void Release() override;
    void Clear() override;

private:
    static constexpr unsigned long long kNoVolume = 0xEFFFFFFFFFFFFFFFull;
    static constexpr unsigned kSamplesNeeded = 6;
    static constexpr unsigned long long kNoOffset = ~0ull;

    // Start and end are offsets on the scanned device.
    struct Volume {
        BVolumeBrief brief;
        BFatLayout fat;
        BCBitmap* allocation = nullptr;
        bool allocationTried = false;
    };
    struct Pending {
        BFileInfor* node;
        unsigned long long offset;
        unsigned long long key;
        // The entry was not marked deleted: its FAT chain may still be whole.
        bool inUse;
    };
    struct Sample {
        unsigned parent;
        unsigned own;
        unsigned long long offset;
    };

    ~BCFat32Format();

    bool CreateSelfDevice();
    bool CreateChildDevice(unsigned long long offset, unsigned char* sector, unsigned int length);
    bool IsKnownVolume(unsigned long long start, unsigned long long firstClusterOffset) const;
    // Start and end of the brief are offsets on the scanned device.
    // `name`, when given, is the volume's folder name; it must be set before
    // its catalogue names its root.
    IBDevice* AddVolume(const BVolumeBrief& brief, const BFatLayout& fat, const BString* name = nullptr);
    bool GetFirstClustOffsetAndClustSize(unsigned long long& firstClusterOffset, unsigned int& clusterSize);
    void ParseEntries(unsigned long long offset, BCIAnalyzeBuffer* buffer, unsigned sector);
    unsigned ParseLimit(unsigned long long offset, BCIAnalyzeBuffer* buffer, unsigned sector) const;
    void StartDirectory(unsigned own, unsigned long long offset);
    unsigned long long OwnerOf(unsigned long long offset) const;
    unsigned ChainOwner(unsigned long long offset) const;
    const Volume* VolumeWithFat(unsigned long long offset) const;
    const Volume* VolumeAt(unsigned long long offset) const;
    // The FAT entry of a cluster (FAT16 or FAT32); false when unreadable.
    static bool ReadFatEntry(const Volume& volume, unsigned cluster, unsigned& value);
    static bool IsChainLink(const Volume& volume, unsigned value);
    // The cluster before `cluster` in its directory's chain, 0 when the
    // directory starts there; false when the chain is not known.
    bool PreviousCluster(const Volume& volume, unsigned long long offset, unsigned cluster,
                         unsigned& previous) const;
    bool EntriesBefore(unsigned long long offset, unsigned count, std::vector<unsigned char>& entries) const;
    static unsigned long long ClusterStart(const Volume& volume, unsigned long long offset);
    void SaveFileInfor(BFileInfor* node, unsigned long long offset, bool inUse = false);
    void AddFilesToFileManager(bool byRange);
    Volume* FindVolume(const Pending& entry, bool byRange);
    void FileInto(Volume& volume, BFileInfor* node, bool inUse);
    // Replaces the node's run list with the clusters of its FAT chain when
    // the chain is whole: as long as the size needs and ended there.
    static bool FollowChain(const Volume& volume, BFileInfor* node);
    void ForgetVolumes();
    void FreePending();
    bool IsStop();

    IBDevice* m_device;
    BICallback* m_callback;
    unsigned long long m_deviceSize = 0;
    unsigned m_sectorSize = 0;
    // Children are placed in the device's file object, which the device
    // itself may start inside of.
    unsigned long long m_deviceStart = 0;
    std::vector<Volume> m_volumes;
    std::vector<Pending> m_pending;
    bool m_isVolumeDevice = false;
    std::vector<Sample> m_samples;
    CRepairHighPart* m_repair = nullptr;
    unsigned long long m_currentDirectory = 0;
    // Where the current directory's entries go on when its clusters are
    // contiguous.
    unsigned long long m_directoryNext = kNoOffset;
    // On FAT volumes whose FAT is known: the directory owning each directory
    // cluster (by the cluster's offset on the scanned device), for
    // directories whose chain is still there.
    std::unordered_map<unsigned long long, unsigned> m_clusterOwner;
    bool m_currentHasChain = false;
    unsigned long long m_currentVolumeKey = kNoVolume;
    bool m_selfVolume = false;
};
