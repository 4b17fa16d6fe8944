#pragma once

#include <cstdint>

class IBDevice;

enum BCallbackType : uint32_t {
    BCallbackFileFound = 1,    // data: the BFileInfor node
    BCallbackImageProgress = 2, // data: BImageProgress
    BCallbackScanProgress = 3,  // data: BScanProgress
};

enum BCallbackProgressType : uint32_t {
    BProgressScanning = 1,
    BProgressBuildingResults = 2,
    BProgressReleasingNodes = 3,
    BProgressCountingFiles = 4,
};

struct BImageProgress {
    uint64_t done;
    uint64_t total;
};

struct BScanProgress {
    uint64_t done;
    uint64_t total;
    BCallbackProgressType type;
    // Sectors of the scanned range that could not be read so far.
    uint64_t unreadableSectors = 0;
};

// How a scan or an image creation reports to its owner. No virtual
// destructor: the owner keeps it alive for the whole operation.
class BICallback {
public:
    virtual int Callback(IBDevice* device, BCallbackType type, void* data) = 0;
    virtual bool IsStop() = 0;
    virtual bool Filter(void* node) = 0;
    virtual bool IsPause() = 0;

protected:
    ~BICallback() = default;
};
