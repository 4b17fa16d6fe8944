/*
 * Carves files out of raw chunks and enters them in the catalogue, with a folder for each carver
 * name. The constructor builds the carvers; Analyze() collects the file heads they find in a
 * chunk, then shows the merged, sorted list to each carver. CarverSite bundles a carver's folder
 * with the limits set by file type and device. Entries go in through AddCarvedFile(), either with
 * an end the caller knows or with one AddWalkedFile() gets from FindFileEnd().
 */
#include "engine/carve/bc_analyze_file.h"

#include <algorithm>
#include <vector>

#include "engine/core/BCDevice.h"
#include "engine/core/BCFileManager.h"
#include "engine/core/BICallback.h"
#include "engine/carve/bc_beep.h"
#include "engine/carve/bc_bounded_reader.h"
#include "engine/carve/bc_deep_bitmap.h"
#include "engine/carve/bc_deep_common.h"
#include "engine/carve/bc_deep_doc.h"
#include "engine/carve/bc_deep_jpg.h"
#include "engine/carve/bc_deep_xls.h"
#include "engine/carve/bc_file_end.h"
#include "engine/carve/bc_file_size.h"
#include "engine/carve/bc_make_feature.h"

namespace {

constexpr uint32_t kFolderAttributes = BFileAttrFolder;
constexpr uint32_t kCarvedFileAttributes = BFileAttrFile;

// The heads of one chunk arrive grouped by carver; a pending file must end at
// the nearest of them, so they are put in device order first.
void SortByOffset(BList<BCommonFileHead>& heads)
{
    if (heads.count < 2)
        return;
    std::vector<BCommonFileHead> sorted;
    sorted.reserve(heads.count);
    for (auto* node = heads.head; node; node = node->next)
        sorted.push_back(node->value);
    // Stable, so heads at one offset keep the order in which their carvers reported them.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const BCommonFileHead& a, const BCommonFileHead& b) { return a.offset < b.offset; });
    heads.Clear();
    for (const BCommonFileHead& head : sorted)
        heads.Append(head);
}

} // namespace

namespace carving {

// Starting at 1,000 with end 5,000, maxSize 3,000 and deviceSize 3,500, the result is 2,500: 4,000
// cut to 3,000, then to what the device holds. The first check returns 0 for an empty or reversed
// range, which would otherwise wrap in the unsigned subtractions.
unsigned long long BoundedSize(unsigned long long start, unsigned long long end, unsigned long long maxSize,
                               unsigned long long deviceSize)
{
    if (end <= start || start >= deviceSize)
        return 0;
    unsigned long long size = std::min(end - start, maxSize);
    return std::min(size, deviceSize - start);
}

// The new id also names the file: id 57 with extension jpg becomes 57.jpg. A null catalogue or
// zero sector size adds nothing; the latter would divide by zero below.
void AddCarvedFile(BFileManager* catalogue, unsigned long long folderId, const BString& extension,
                   unsigned long long start, unsigned long long size, unsigned sectorSize, bool partial)
{
    if (!catalogue || sectorSize == 0)
        return;
    BFileInfor* node = BFileInfor::MakeFileInfor();
    node->id = BCDeep::GetFileIndex();
    node->parentId = folderId;
    node->name.sprintf("%lld.", static_cast<long long>(node->id));
    node->name += extension;
    node->attributes = kCarvedFileAttributes | (partial ? uint32_t(BFileAttrPartial) : 0u);
    node->size = size;
    BCRunList* run = BCRunList::MakeRunList(BRunListNormal, 16);
    // Sizes round up to whole sectors: 1,000 bytes at 1,024 with 512-byte sectors give start
    // sector 2 and length 2. The exact byte size stays in node->size.
    run->SetExtent(start / sectorSize, (size + sectorSize - 1) / sectorSize);
    node->runList = run;
    catalogue->AddFile(node, BCAddNoCheck);
}

CarverSite::CarverSite(BCDevice* device, unsigned long long folderId, const char* type)
    : device(device), folderId(folderId)
{
    if (device) {
        fileManager = device->GetFileManager();
        sectorSize = device->GetSectorSize();
        // Bounded by the data the device holds, as the scan itself is.
        deviceSize = std::min(device->GetSize(), device->GetStoredSize());
    }
    unsigned int minimum = 0;
    unsigned int maximum = 0;
    if (CDeepFileSize::GetFileTypeSize(BString(type), minimum, maximum)) {
        minSize = minimum;
        maxSize = maximum;
    }
}

BCommonFileHead CarverSite::MakeHead(uint32_t kind, const char* extension, unsigned long long offset) const
{
    BCommonFileHead head;
    head.kind = kind;
    head.extension = BString(extension);
    head.folderId = folderId;
    head.maxSize = maxSize;
    head.minSize = minSize;
    head.offset = offset;
    return head;
}

// Returns start itself when nothing is left, which AddWalkedFile() takes as an empty range and
// drops.
unsigned long long CarverSite::BoundEnd(unsigned long long start, unsigned long long end) const
{
    return start + BoundedSize(start, end, maxSize, deviceSize);
}

void CarverSite::AddFile(const char* extension, unsigned long long start, unsigned long long end) const
{
    AddWalkedFile(device, folderId, BString(extension), start, BoundEnd(start, end));
}

// Here the caller has settled the end and whether the file is partial, so no walk is made.
void CarverSite::AddFile(const char* extension, unsigned long long start, unsigned long long end, bool partial) const
{
    AddCarvedFile(fileManager, folderId, BString(extension), start, BoundEnd(start, end) - start, sectorSize, partial);
}

void AddWalkedFile(BCDevice* device, unsigned long long folderId, const BString& extension, unsigned long long start,
                   unsigned long long limit)
{
    if (!device || limit <= start)
        return;
    std::string kind;
    for (unsigned i = 0; i < extension.Length(); ++i) {
        const char16_t c = extension[i];
        kind += c < 0x80 ? char(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c) : '?';
    }
    BoundedReader reader(device, limit);
    FileEnd found;
    // Without a found end the file takes the whole range up to limit, and the Unknown state marks
    // it partial below.
    if (!FindFileEnd(kind, reader, start, found))
        found = {limit, EndState::Unknown};
    AddCarvedFile(device->GetFileManager(), folderId, extension, start, found.end - start, device->GetSectorSize(),
                  found.state != EndState::Whole);
}

// Returns 0 for no match, so 0 cannot serve as a folder id. Direct children of the root are
// searched, and files with the same name are passed over.
unsigned long long FindResumedFolder(BCDevice* device, const BString& name)
{
    if (!device || !device->IsResumed())
        return 0;
    void* root = nullptr;
    if (!device->GetFileManager()->GetRoot(root))
        return 0;
    for (BFileInfor* child = static_cast<BFileInfor*>(root)->child; child; child = child->brother) {
        if (BFileInfor::IsDirectory(child) && child->name.ICmp(name) == 0)
            return child->id;
    }
    return 0;
}

void AddFolder(BFileManager* catalogue, unsigned long long id, unsigned long long parent, const BString& name)
{
    BFileInfor* node = BFileInfor::MakeFileInfor();
    node->id = id;
    node->parentId = parent;
    node->attributes = kFolderAttributes;
    node->name = name;
    catalogue->AddFile(node, BCAddNoCheck);
}

// One byte per sector, 1 when claimed. The view is const: a direct write would bypass the
// claimed-sector counter that SetScanedSecter() keeps.
const unsigned char* ScanMap(BCIAnalyzeBuffer* buffer)
{
    // The deep scan hands its carvers only its own chunk buffer.
    return static_cast<BCAnalyzeBuffer*>(buffer)->GetScanMap();
}

// With pending heads at 4,096 and 9,000, an offset of 8,000 gives 4,096; with none it comes back
// unchanged.
unsigned long long PendingHeads::Earliest(unsigned long long offset) const
{
    for (auto* node = m_heads.head; node; node = node->next)
        offset = std::min(offset, node->value.offset);
    return offset;
}

bool PendingHeads::NextHead(unsigned long long offset, unsigned long long& next) const
{
    next = offset;
    return BCDeep::FindOffset(next);
}

void PendingHeads::RegisterHead(unsigned long long offset) const { BCDeep::AddFileHead(offset); }

} // namespace carving

sy_CAnalyzeFile::sy_CAnalyzeFile(IBDevice* device, BICallback* callback)
    : m_device(static_cast<BCDevice*>(device)), m_callback(callback)
{
    if (m_device)
        m_fileManager = m_device->GetFileManager();
    InitParser(GetExNameList());
}

sy_CAnalyzeFile::~sy_CAnalyzeFile() { ClearParser(); }

void sy_CAnalyzeFile::InitParser(BList<BString>* names)
{
    if (!names || !m_fileManager)
        return;
    // A resumed scan keeps the stored root; a fresh one draws a new id. This must precede
    // AddAnalyze(), which hangs its folders under m_rootId.
    m_rootId = m_device->IsResumed() ? m_fileManager->GetRootID() : BCDeep::GetFileIndex();
    m_fileManager->SetRootID(m_rootId);
    m_fileManager->SetCallback(m_callback);
    for (auto* node = names->head; node; node = node->next) {
        if (CDeepFileSize::IsNeedScan(node->value))
            AddAnalyze(node->value);
    }
    // Added last and whatever the list holds, so in each chunk it runs after the type-specific
    // carvers have made their claims.
    BString common("COMMON");
    AddAnalyze(common);
}

void sy_CAnalyzeFile::AddAnalyze(BString& name)
{
    unsigned long long id = BCDeep::GetFileIndex();
    const unsigned long long reused = carving::FindResumedFolder(m_device, name);
    // A folder from the resumed scan is used again, so new finds join the earlier ones instead of
    // a second folder of that name.
    if (reused)
        id = reused;

    IAnalyzeFile* carver = nullptr;
    if (name.ICmp(BString("JPG")) == 0)
        carver = new sy_Deep_JPG(m_device, id);
    else if (name.ICmp(BString("BMP")) == 0)
        carver = new sy_Deep_Bitmap(m_device, id);
    else if (name.ICmp(BString("DOC")) == 0)
        carver = new sy_Deep_Doc(m_device, id);
    else if (name.ICmp(BString("XLS")) == 0)
        carver = new BCDeepXls(m_device, id);
    else if (name.ICmp(BString("COMMON")) == 0)
        carver = new BDeepCommon(m_device);
    // Leaving before the folder is added keeps a name without a carver from creating an empty
    // folder.
    if (!carver)
        return;

    if (!reused)
        carving::AddFolder(m_fileManager, id, m_rootId, name);
    m_carvers.Append(carver);
}

void sy_CAnalyzeFile::GetScanExName(BList<BString>& list)
{
    for (const char* name : {"JPG", "BMP", "DOC", "XLS"})
        list.Append(BString(name));
}

bool sy_CAnalyzeFile::Analyze(unsigned long long offset, BCIAnalyzeBuffer* buffer)
{
    BList<BCommonFileHead> heads;
    for (auto* node = m_carvers.head; node; node = node->next) {
        // Once every sector is claimed, later carvers have nothing to look for.
        if (buffer->IsFinish())
            break;
        if (m_callback && m_callback->IsStop()) {
            Clear();
            break;
        }
        node->value->AnalyzeHead(offset, buffer, heads);
    }
    if (heads.count) {
        SortByOffset(heads);
        // Each carver gets the heads of all types, since a file of one type can end where another
        // begins.
        for (auto* node = m_carvers.head; node; node = node->next)
            node->value->FoundFileHead(heads);
    }
    return true;
}

bool sy_CAnalyzeFile::AnalyzeFinish(bool flush)
{
    for (auto* node = m_carvers.head; node; node = node->next)
        node->value->AnalyzeFinish(flush);
    return true;
}

void sy_CAnalyzeFile::Clear()
{
    for (auto* node = m_carvers.head; node; node = node->next)
        node->value->Clear();
}

// Each carver's answer is the next one's input, so a carver must not return a later offset than it
// is given, or it would undo an earlier carver's step back.
unsigned long long sy_CAnalyzeFile::SafeRestartOffset(unsigned long long offset)
{
    for (auto* node = m_carvers.head; node; node = node->next)
        offset = node->value->SafeRestartOffset(offset);
    return offset;
}

void sy_CAnalyzeFile::ClearParser()
{
    for (auto* node = m_carvers.head; node; node = node->next) {
        if (node->value)
            node->value->Release();
    }
    // Emptying the list drops the released pointers, so a later pass finds nothing to touch.
    m_carvers.Clear();
}

// The destructor releases the carvers as well, so no carver pointer may be used after this.
void sy_CAnalyzeFile::Release() { delete this; }
