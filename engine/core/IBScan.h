#pragma once

#include <cstdint>

class IBFile;

// 1 quick (deleted entries), 2 structures + carving, 3 structures, 4 carving.
enum BScanType : uint32_t {
    BScanQuick = 1,
    BScanStructuresAndCarving = 2,
    BScanStructures = 3,
    BScanCarving = 4,
};

// A scan object; runs synchronously on the caller's thread. No virtual
// destructor: ends through Release(). Made by BCRecovery::CreateScanObject
// over a device and a callback that both outlive it.
class IBScan {
public:
    // Scans the device, filing what it finds into the catalogues of the
    // device and of the volumes it finds (BCallbackFileFound and progress go
    // to the callback). Returns when done or stopped; a stop is no failure.
    // False when the device cannot be scanned this way (no such file
    // system, unreadable boot sector or MFT). The deep scan holds the devices
    // in use (BCDeviceUse) while it runs; a quick scan's owner holds them.
    // One call at a time.
    virtual bool Scan() = 0;
    // Frees the scan object; what it filed stays with the devices.
    virtual void Release() = 0;
    // Writes the device's scan state to `file` (kept by the caller), as
    // IBDevice::Save; not while Scan runs.
    virtual bool Save(IBFile* file) = 0;

protected:
    ~IBScan() = default;
};
