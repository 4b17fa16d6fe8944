#pragma once

#include "engine/core/BCDevice.h"
#include "engine/core/BCList.h"
#include "engine/core/BCString.h"
#include "engine/core/BICallback.h"
#include "engine/core/IBScan.h"

class BFileInfor;
class BFileManager;
class IBDeviceEnum;

// What a found file of a restored scan state holds now, against what its
// scan found there.
enum class BFoundFileCheck {
    NotChecked, // found by a scan of this session, or nothing to check it by
    Unchanged,
    Changed,    // written over since the scan
    Unreadable, // its blocks cannot be read now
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
    // Whether a found file of a restored scan state still holds what the scan
    // found: by the digest of samples over the whole file the state recorded,
    // else by an older state's check of the file's ends, else, for a carved
    // file, by the signature of the kind its name gives. `node` may be a read
    // snapshot of one of the catalogue's nodes.
    static BFoundFileCheck CheckFoundFile(BFileManager* catalogue, BFileInfor* node, const BString& name);
};
