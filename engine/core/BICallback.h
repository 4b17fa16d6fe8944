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
// destructor: the owner keeps it alive for the whole operation. Every call
// comes on the thread that runs the scan or the image copy; an owner may
// block in any of them (a pause does) and must not call back into the scan.
class BICallback {
public:
    // An event of `device`; `data` (borrowed for the call only) is what the
    // type names. The engine ignores the result.
    virtual int Callback(IBDevice* device, BCallbackType type, void* data) = 0;
    // Asked often (per sector, per few hundred records): true ends the
    // operation as soon as it can; a scan then keeps what it found so far.
    virtual bool IsStop() = 0;
    // A file (`node`, a borrowed BFileInfor) is about to be filed: true
    // drops it. Folders are not asked.
    virtual bool Filter(void* node) = 0;
    // True while the owner holds the operation paused. The engine does not
    // ask: an owner pauses it by blocking in the other calls.
    virtual bool IsPause() = 0;

protected:
    ~BICallback() = default;
};
