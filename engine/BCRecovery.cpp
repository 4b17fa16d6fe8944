#include "engine/BCRecovery.h"

#include "engine/BCDeviceEnum.h"
#include "engine/core/BCFile.h"
#include "engine/carve/bc_beep.h"
#include "engine/fs/bc_exfatdel.h"
#include "engine/fs/bc_fat32del.h"
#include "engine/carve/bc_make_feature.h"
#include "engine/fs/bc_ntfs_del.h"

// Extensions the signature carver is restricted to; empty means every
// extension of the signature file.
BList<BString> g_ExNameList;

namespace {

enum class ScanMaker { None, NtfsDel, Fat32Del, ExFatDel, Deep };

struct ScanPlan {
    ScanMaker maker;
    BCParserType parsers[4]; // in the order each chunk is offered to them; 0 ends the list
};

constexpr ScanPlan kNoScan{ScanMaker::None, {}};
constexpr ScanPlan kCarveOnly{ScanMaker::Deep, {BCParserCarver}};
constexpr ScanPlan kEveryParser{ScanMaker::Deep, {BCParserNTFS, BCParserExFAT, BCParserFAT, BCParserCarver}};

// Rows by file system (Unknown, NTFS, FAT32, FAT16, ExFAT, HFS+ and anything
// else), columns by scan kind 1 to 4. HFS+ volumes get no parser of their own:
// they are scanned as an unknown file system.
constexpr ScanPlan kPlans[6][4] = {
    {kNoScan, kEveryParser, {ScanMaker::Deep, {BCParserNTFS, BCParserExFAT, BCParserFAT}}, kCarveOnly},
    {{ScanMaker::NtfsDel, {}}, {ScanMaker::Deep, {BCParserNTFS, BCParserCarver}}, {ScanMaker::Deep, {BCParserNTFS}},
     kCarveOnly},
    {{ScanMaker::Fat32Del, {}}, {ScanMaker::Deep, {BCParserFAT, BCParserCarver}}, {ScanMaker::Deep, {BCParserFAT}},
     kCarveOnly},
    {{ScanMaker::Deep, {BCParserFAT}}, {ScanMaker::Deep, {BCParserFAT, BCParserCarver}},
     {ScanMaker::Deep, {BCParserFAT}}, kCarveOnly},
    {{ScanMaker::ExFatDel, {}}, {ScanMaker::Deep, {BCParserExFAT, BCParserCarver}},
     {ScanMaker::Deep, {BCParserExFAT}}, kCarveOnly},
    {kNoScan, kEveryParser, kNoScan, kCarveOnly},
};

const ScanPlan& planFor(BFileSystemType fileSystem, BScanType kind)
{
    const unsigned row = fileSystem <= BFsExFAT ? unsigned(fileSystem) : 5u;
    return kPlans[row][kind - 1];
}

IBScan* makeDeep(IBDevice* device, BICallback* callback, const ScanPlan& plan)
{
    BList<BCParserType> types;
    for (BCParserType type : plan.parsers)
        if (type != BCParserNone)
            types.Append(type);
    BCDeep* deep = new BCDeep(device, callback);
    deep->InitParser(types);
    return deep;
}

void appendCopies(BList<BString>& to, BList<BString>& from)
{
    for (unsigned i = 0; from.head && i < from.count; ++i)
        to.Append(from.GetAt(i));
}

} // namespace

void GetAppExNameList(BList<BString>& list)
{
    BCMakeFeature signatures;
    signatures.LoadText(BString(kFeatureFilePath));
    BList<BFileFeature*>* records = signatures.GetFeatureList();
    for (unsigned i = 0; records && records->head && i < records->count; ++i)
        list.Append(records->GetAt(i)->exName);
}

BList<BString>* GetExNameList()
{
    if (g_ExNameList.count == 0)
        GetAppExNameList(g_ExNameList);
    return &g_ExNameList;
}

IBFile* BCRecovery::CreateFileObjWin(BString path) { return new BFile(path, false); }

void BCRecovery::DeleteFileObj(IBFile* file)
{
    if (file)
        file->Release();
}

IBDeviceEnum* BCRecovery::GetDeviceEnum() { return BCDeviceEnum::GetInstance(); }

void BCRecovery::DeleteScanObject(IBScan* scan)
{
    if (scan)
        scan->Release();
}

bool BCRecovery::GetFileManagerFromFileID(void* id, void** manager)
{
    return BCDeviceEnum::GetFileManagerFromFileID(id, manager);
}

bool BCRecovery::MakeFeature(BList<IBFile*>* samples, BString path)
{
    BCMakeFeature maker;
    maker.SetFileList(samples);
    BList<BFileFeature*>* made = maker.Make();
    if (!made || made->count == 0)
        return false;
    return maker.SaveText(path);
}

bool BCRecovery::GetFeatureExName(BList<BString>* out)
{
    BList<BString>* names = GetExNameList();
    if (out)
        appendCopies(*out, *names);
    return true;
}

bool BCRecovery::SetScanFileType(BList<BString>* types)
{
    g_ExNameList.Clear();
    if (types)
        appendCopies(g_ExNameList, *types);
    return true;
}

IBScan* BCRecovery::CreateScanObject(IBDevice* device, BICallback* callback, BScanType kind,
                                     BFileSystemType fileSystem)
{
    (void)fileSystem; // the device's own file system decides
    if (!device || !callback || !BCDeviceEnum::GetInstance())
        return nullptr;
    if (kind < BScanQuick || kind > BScanCarving)
        return nullptr;
    const ScanPlan& plan = planFor(device->GetFileSystemType(), kind);
    switch (plan.maker) {
    case ScanMaker::NtfsDel:
        return new BCNTFSDel(device, callback);
    case ScanMaker::Fat32Del:
        return new BCFat32Del(device, callback);
    case ScanMaker::ExFatDel:
        return new BCExFatDel(device, callback);
    case ScanMaker::Deep:
        return makeDeep(device, callback, plan);
    case ScanMaker::None:
        break;
    }
    return nullptr;
}
