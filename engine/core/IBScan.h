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
// destructor: ends through Release().
class IBScan {
public:
    virtual bool Scan() = 0;
    virtual void Release() = 0;
    virtual bool Save(IBFile* file) = 0;

protected:
    ~IBScan() = default;
};
