#pragma once

#include "engine/core/BCDevice.h"
#include "engine/core/BCList.h"
#include "engine/core/BCString.h"
#include "engine/core/BICallback.h"

class IBDeviceEnum;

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

// The engine facade the application layer goes through.
class BCRecovery {
public:
    static IBFile* CreateFileObjWin(BString path);
    static void DeleteFileObj(IBFile* file);
    static IBDeviceEnum* GetDeviceEnum();
    static void DeleteScanObject(IBScan* scan);
    static bool GetFileManagerFromFileID(void* id, void** manager);
    static bool MakeFeature(BList<IBFile*>* samples, BString path);
    static bool GetFeatureExName(BList<BString>* out);
    static bool SetScanFileType(BList<BString>* types);
    static IBScan* CreateScanObject(IBDevice* device, BICallback* callback, BScanType kind,
                                    BFileSystemType fileSystem);
};

void GetAppExNameList(BList<BString>& list);
BList<BString>* GetExNameList();
