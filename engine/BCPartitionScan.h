#pragma once

#include <memory>
#include <vector>

#include "engine/core/BICallback.h"
#include "engine/core/IBScan.h"

class IBDevice;
class BCDevice;

// The quick scan of a whole disk or disk image: a disk holds its file systems
// in partitions (MBR or GPT), or one file system from its first sector as a
// card or stick formatted without a table does. Each volume that a quick scan
// reads becomes a child of the disk, named as a found partition, and is
// scanned in table order; its files are listed under it.
class BCPartitionScan final : public IBScan {
public:
    // Null when no partition of the disk holds a file system that a quick
    // scan reads; the children made for the volumes stay with the disk.
    static BCPartitionScan* Create(IBDevice* disk, BICallback* callback);

    bool Scan() override;
    void Release() override;
    bool Save(IBFile* file) override;

private:
    struct Volume;
    class ProgressScale;

    BCPartitionScan(IBDevice* disk, BICallback* callback);
    ~BCPartitionScan();

    IBDevice* m_disk;
    BICallback* m_callback;
    std::vector<Volume> m_volumes;
};
