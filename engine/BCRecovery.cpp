/*
 * Chooses and builds scanners, checks restored files and hands the remaining engine calls on to
 * the classes that do the work. CreateScanObject looks up the device's file system and the scan
 * kind in a constant table and makes either a scanner for one file system or a BCDeep with a list
 * of parsers. A quick scan of a device without a known file system goes to BCPartitionScan, which
 * calls CreateScanObject again for each volume it found. CheckFoundFile uses the first kind of
 * evidence a catalogue node offers; the signature records it may fall back on are shared under a
 * lock.
 */
#include "engine/BCRecovery.h"

#include "engine/BCDeviceEnum.h"
#include "engine/BCPartitionScan.h"
#include "engine/core/BCContentSamples.h"
#include "engine/core/BCFile.h"
#include "engine/core/BCFileManager.h"
#include "engine/core/BCScanState.h"
#include "engine/carve/bc_beep.h"
#include "engine/fs/bc_exfatdel.h"
#include "engine/fs/bc_fat32del.h"
#include "engine/carve/bc_make_feature.h"
#include "engine/fs/bc_ntfs_del.h"

#include <memory>
#include <mutex>
#include <vector>

namespace {

enum class ScanMaker { None, NtfsDel, Fat32Del, ExFatDel, Deep };

struct ScanPlan {
    ScanMaker maker;
    BCParserType parsers[4]; // in the order each chunk is offered to them; 0 ends the list
};

// For a quick scan of an unknown file system this entry is what leads CreateScanObject on to
// BCPartitionScan.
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

// The kind is used as an index without a check, so the caller must have limited it to 1 to 4. A
// quick scan of NTFS takes row 1, column 0, which is NtfsDel; types past BFsExFAT share row 5.
const ScanPlan& planFor(BFileSystemType fileSystem, BScanType kind)
{
    const unsigned row = fileSystem <= BFsExFAT ? unsigned(fileSystem) : 5u;
    return kPlans[row][kind - 1];
}

IBScan* makeDeep(IBDevice* device, BICallback* callback, const ScanPlan& plan)
{
    // Keeps the plan's order, since that is the order in which the parsers are offered each chunk.
    // Slots holding BCParserNone are left out.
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
    // A list without a head yields nothing, whatever its count says.
    for (unsigned i = 0; from.head && i < from.count; ++i)
        to.Append(from.GetAt(i));
}

// The signature records of every kind, read from the signature files once
// they could be read.
const BList<BFileFeature*>* signatureRecords()
{
    static std::mutex lock;
    static std::unique_ptr<BCMakeFeature> records;
    std::lock_guard guard(lock);
    // A load that gave no list is tried again at the next call. Once there is a list the object is
    // not replaced, so the returned pointer can be used after the lock is released.
    if (!records || !records->GetFeatureList()) {
        records = std::make_unique<BCMakeFeature>();
        records->LoadText(BString(kUserFeatureFilePath));
        records->LoadText(BString(kFeatureFilePath));
    }
    return records->GetFeatureList();
}

// A carved file was cut where its kind's signature stood: it still must.
BFoundFileCheck checkSignature(BFileManager* catalogue, BFileInfor* node, const BString& name)
{
    const BString extension = name.GetExName(); // with its full stop
    const BList<BFileFeature*>* records = signatureRecords();
    IBDevice* device = catalogue->GetDevice();
    const unsigned unit = device ? device->GetClusterSize() : 0;
    // An empty extension or a lone full stop, no records or no cluster size leave nothing to
    // compare, which is not the same as a changed file.
    if (extension.Length() < 2 || !records || !unit)
        return BFoundFileCheck::NotChecked;
    // Drops the full stop, so ".jpg" is compared with the records as "jpg".
    const BString kind = extension.Mid(1, BString::npos);
    std::vector<unsigned char> head;
    bool known = false;
    for (const auto* it = records->head; it; it = it->next) {
        const BFileFeature* record = it->value;
        if (record->exName.ICmp(kind) != 0)
            continue;
        known = true;
        // The first cluster is read once, at the first record of this kind, and reused for the
        // others. A kind without records costs no read.
        if (head.empty()) {
            head.resize(unit);
            if (!catalogue->ReadFile(node, 0, head.data(), unit))
                return BFoundFileCheck::Unreadable;
        }
        if (record->MatchesHead(head.data(), unit))
            return BFoundFileCheck::Unchanged;
    }
    // One matching record is enough for Unchanged. Changed takes at least one record of the kind,
    // and a mismatch with every one of them.
    return known ? BFoundFileCheck::Changed : BFoundFileCheck::NotChecked;
}

} // namespace

BFoundFileCheck BCRecovery::CheckFoundFile(BFileManager* catalogue, BFileInfor* node, const BString& name)
{
    if (!catalogue || !node || !catalogue->IsRestored() || BFileInfor::IsDirectory(node))
        return BFoundFileCheck::NotChecked;
    // Zero is kept out of the comparison: a stored 0 means that no digest was recorded, a computed
    // 0 that the content could not be read. The older check below follows the same rule.
    if (node->contentDigest) {
        const uint64_t now = BCContentSamples().Digest(catalogue, node);
        if (!now)
            return BFoundFileCheck::Unreadable;
        return now == node->contentDigest ? BFoundFileCheck::Unchanged : BFoundFileCheck::Changed;
    }
    // States saved before the digest: the ends of deleted and carved files.
    if (node->contentCheck) {
        const uint32_t now = BCScanState::ContentCheck(catalogue, node);
        if (!now)
            return BFoundFileCheck::Unreadable;
        return now == node->contentCheck ? BFoundFileCheck::Unchanged : BFoundFileCheck::Changed;
    }
    return catalogue->IsCarvingCatalogue() ? checkSignature(catalogue, node, name) : BFoundFileCheck::NotChecked;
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
    // With no feature made, nothing is written to the path.
    if (!made || made->count == 0)
        return false;
    return maker.SaveText(path);
}

bool BCRecovery::GetFeatureExName(BList<BString>* out)
{
    BList<BString>* names = GetExNameList();
    // The output list may be null; the answer is true either way.
    if (out)
        appendCopies(*out, *names);
    return true;
}

bool BCRecovery::SetScanFileType(BList<BString>* types)
{
    SetExNameList(types);
    return true;
}

IBScan* BCRecovery::CreateScanObject(IBDevice* device, BICallback* callback, BScanType kind,
                                     BFileSystemType fileSystem)
{
    (void)fileSystem; // the device's own file system decides
    if (!device || !callback || !BCDeviceEnum::GetInstance())
        return nullptr;
    // planFor indexes its table with kind - 1, so kinds outside the four columns must be turned
    // away first.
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
    // A disk or disk image shows no file system of its own: its volumes lie
    // in its partitions, or start at its first sector.
    if (kind == BScanQuick && device->GetFileSystemType() == BFsUnknown)
        return BCPartitionScan::Create(device, callback);
    // Left here are quick scans and kind 3 scans for the last row of the table, which have no
    // scanner.
    return nullptr;
}
