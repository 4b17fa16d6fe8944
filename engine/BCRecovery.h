#pragma once

#include "engine/core/BCDevice.h"
#include "engine/core/BCList.h"
#include "engine/core/BCString.h"
#include "engine/core/BICallback.h"
#include "engine/core/IBScan.h"

class IBDeviceEnum;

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
