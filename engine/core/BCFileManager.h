#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/BCList.h"
#include "engine/core/BCString.h"
#include "engine/core/BICallback.h"

class IBDevice;
class BFileManager;
class BCSerialize;

enum BRunListType : uint8_t {
    BRunListNormal = 1,   // block: u64 start cluster, u64 cluster count; start 0 = hole
    BRunListResident = 2, // block: u16 length, the content, one spare byte
};

// One node of a found file's extent chain.
class BCRunList {
public:
    BCRunList* next = nullptr;
    BRunListType type = BRunListNormal;
    unsigned char* data = nullptr;

    static BCRunList* MakeRunList(BRunListType type, unsigned short size);
    static void FreeNode(BCRunList* node);
    static void FreeAllNode(BCRunList* first);
    uint64_t GetNormalRunListClusterCount() const;

    // Accessors of the blocks, by byte offset as stored.
    uint64_t StartCluster() const;
    uint64_t ClusterCount() const;
    void SetExtent(uint64_t startCluster, uint64_t clusterCount);
    uint16_t ResidentLength() const;
    const unsigned char* ResidentData() const;
};

enum BUITreeState : uint32_t {
    BUITreeUnchecked = 0,
    BUITreePartly = 1,
    BUITreeChecked = 2,
};

enum BCAddFileMode : uint32_t {
    BCAddCheckSame = 0,
    BCAddNoCheck = 1,
    BCAddReplace = 2,
    BCAddDropKnown = 3,
};

enum BFileAttribute : uint32_t {
    BFileAttrLive = 0x01,
    BFileAttrCompressed = 0x02,
    BFileAttrEncrypted = 0x04,
    BFileAttrSparse = 0x08,
    BFileAttrFile = 0x10,
    BFileAttrDeleted = 0x20,
    BFileAttrFragment = 0x40,
    BFileAttrFolder = 0x80,
    // A carved file whose own structure broke off or whose end could not be
    // found: it holds what was there, not a checked whole file.
    BFileAttrPartial = 0x100,
};

constexpr uint64_t kUnknownParentID = ~0ull;
constexpr uint64_t kNoParentFolderID = 0xFFFFFFFFFFFFFFFEull;
constexpr uint64_t kMaxFoundFileSize = 0x400000000ull;

// One found file or folder; its address is its file ID.
class BFileInfor {
public:
    BFileManager* owner = nullptr;
    BString name;
    uint64_t size = 0;
    uint64_t id = 0;
    uint64_t parentId = kUnknownParentID;
    uint32_t attributes = 0;
    // What a restored scan state recorded of the file's content: the check
    // of its two ends that older states hold (BCScanState::ContentCheck) and
    // the digest of samples over the whole file (BCContentSamples); 0 when
    // it recorded nothing.
    uint32_t contentCheck = 0;
    uint64_t contentDigest = 0;
    // The records above came with a restored state and stand for the medium
    // as that state's scan read it; a file a continued scan found (again) is
    // recorded as it reads now, as any scan's files are.
    bool recordedByState = false;
    uint64_t createdTime = 0;
    uint64_t modifiedTime = 0;
    BCRunList* runList = nullptr;
    void* uiNode = nullptr;
    BUITreeState checkState = BUITreeUnchecked;
    bool filter = false;
    BFileInfor* parent = nullptr;
    BFileInfor* brother = nullptr;
    BFileInfor* child = nullptr;

    BFileInfor() = default;
    BFileInfor(const BFileInfor&) = delete;
    BFileInfor& operator=(const BFileInfor&) = delete;
    ~BFileInfor();

    static BFileInfor* MakeFileInfor();
    static void FreeFileInfor(BFileInfor* node);

    static bool IsFile(const BFileInfor* node);
    static bool IsDirectory(const BFileInfor* node);
    static bool IsDelete(const BFileInfor* node);
    static bool IsFragment(const BFileInfor* node);
    static bool IsPartial(const BFileInfor* node);
};

struct BFileInforDeleter {
    void operator()(BFileInfor* node) const { BFileInfor::FreeFileInfor(node); }
};
using BReadSnapshot = std::unique_ptr<BFileInfor, BFileInforDeleter>;

// Catalogue interface; every void* is a file ID: a node of the catalogue's
// tree, owned by the catalogue and valid until ClearFile or the device's
// release. No virtual destructor. A null ID gives the empty or false answer.
// The calls take no lock: they belong to the thread that owns the scan, or
// to another one only while no scan fills or clears the catalogue (a reader
// on another thread takes a read snapshot with the generation instead).
class IBFileManager {
public:
    // The names from the root down to the file, joined by '/'.
    virtual BString GetFullFileName(void* id) = 0;
    // The file's own name.
    virtual BString GetShortFileName(void* id) = 0;
    // The folders above the file, each followed by '/' or '\\'; the file's
    // own name is not included.
    virtual BString GetShowPath(void* id, bool forwardSlash) = 0;
    // GetShowPath without its first ':' (a drive-letter root becomes "C").
    virtual BString GetRecoveryPath(void* id, bool forwardSlash) = 0;
    // In bytes.
    virtual unsigned long long GetFileSize(void* id) = 0;
    // Fills `buffer` with `length` bytes of the file from `offset`; false,
    // with the unread rest zeroed, when bytes could not be read (see
    // BFileManager::ReadFile).
    virtual bool ReadFile(void* id, unsigned long long offset, unsigned char* buffer, unsigned int length) = 0;
    // Builds the tree when needed and gives its root; false when it has none.
    virtual bool GetRoot(void*& root) = 0;
    // Tree links; false at the end of the walk (out is then null).
    virtual bool GetParentID(void* id, void*& out) = 0;
    virtual bool GetChildID(void* id, void*& out) = 0;
    virtual bool GetBrotherID(void* id, void*& out) = 0;
    // A pointer the interface layer keeps on the node; never read or freed
    // by the engine. Get is false while none is set.
    virtual bool GetUITreeNodePointer(void* id, void*& out) = 0;
    virtual bool SetUITreeNodePointer(void* id, void* value) = 0;
    // The check mark; Set also updates the selection (BCSelectFile).
    virtual bool GetUITreeNodeState(void* id, BUITreeState& state) = 0;
    virtual bool SetUITreeNodeState(void* id, BUITreeState state) = 0;
    // Frees every node (all IDs given out become invalid), bumps the
    // generation and drops this catalogue's selection entries.
    virtual void ClearFile() = 0;
    // The device the catalogue belongs to; not owned by the caller.
    virtual IBDevice* GetDevice() = 0;
    // The file's attribute bits as the analyser recorded them.
    virtual bool syGetFileAttributes(void* id, unsigned int& attributes) = 0;
    // A mark the interface layer keeps on the node; Get is true for a null
    // ID.
    virtual void SetFilter(void* id, bool filter) = 0;
    virtual bool GetFilter(void* id) = 0;
    // Both times as text (BCTime::GetTimeString); false when the file has
    // neither.
    virtual bool GetFileTime(void* id, BString& created, BString& modified) = 0;

protected:
    ~IBFileManager() = default;
};

class BFileManager : public IBFileManager {
public:
    explicit BFileManager(IBDevice* device);
    BFileManager(const BFileManager&) = delete;
    BFileManager& operator=(const BFileManager&) = delete;
    virtual ~BFileManager();

    BString GetFullFileName(void* id) override;
    BString GetShortFileName(void* id) override;
    BString GetShowPath(void* id, bool forwardSlash) override;
    BString GetRecoveryPath(void* id, bool forwardSlash) override;
    unsigned long long GetFileSize(void* id) override;
    // Fills all `length` bytes: what the extents map is read, holes and
    // anything past the extents read as zeros. True when every requested
    // byte inside the file size came from the extents (a request running past
    // the size is fine); false, with the unread rest zeroed, when bytes are
    // missing or a device read or a decompression fails. Extent reads need
    // offset and length in whole clusters; resident content is read from
    // `offset` with no such condition.
    bool ReadFile(void* id, unsigned long long offset, unsigned char* buffer, unsigned int length) override;
    bool GetRoot(void*& root) override;
    bool GetParentID(void* id, void*& out) override;
    bool GetChildID(void* id, void*& out) override;
    bool GetBrotherID(void* id, void*& out) override;
    bool GetUITreeNodePointer(void* id, void*& out) override;
    bool SetUITreeNodePointer(void* id, void* value) override;
    bool GetUITreeNodeState(void* id, BUITreeState& state) override;
    bool SetUITreeNodeState(void* id, BUITreeState state) override;
    // Also bumps the generation and drops this catalogue's selection entries.
    void ClearFile() override;
    IBDevice* GetDevice() override { return m_device; }
    bool syGetFileAttributes(void* id, unsigned int& attributes) override;
    void SetFilter(void* id, bool filter) override;
    bool GetFilter(void* id) override;
    bool GetFileTime(void* id, BString& created, BString& modified) override;

    void SetCallback(BICallback* callback) { m_callback = callback; }
    BICallback* GetCallback() const { return m_callback; }
    uint64_t GetRootID() const { return m_rootId; }
    void SetRootID(uint64_t id);
    void InitTree();
    void FreeTree(BFileInfor* node);

    void AddFile(BFileInfor* node, BCAddFileMode mode);
    bool FilterFile(BFileInfor* node);
    bool AddToTree(BFileInfor* node, bool checkSameFile);
    BFileInfor* FindSameFile(BFileInfor* folder, BFileInfor* node);
    bool AddChild(BFileInfor* child, BFileInfor* parent);
    void AddTempListToTree(BFileInfor* node);

    void AddFileFast(BFileInfor* node);
    bool AddChildFast(BFileInfor* child, BFileInfor* parent);
    void AppendAfterLastChild(BFileInfor* child, BFileInfor* parent);
    void ReserveFastNodes(uint64_t expected);

    void ProcessNoParentFolder();
    void ClearNoParentList();
    // At a scan's end: files what still waits for its parent, or drops it when
    // the scan was stopped.
    void FinishNoParentList(bool stopped);

    BFileInfor* Find(BFileInfor* start, uint64_t id);
    BFileInfor* Find(BList<BFileInfor*>* list, uint64_t id);
    void SetPareNodeState(BFileInfor* node);
    void RegisterFile(BFileInfor* node, bool index);

    // Resume merge and read snapshots.
    void EnableResumeMerge();
    bool MergeResumedFile(BFileInfor* node);
    std::u16string ResumeKey(BFileInfor* node);
    BReadSnapshot CreateReadSnapshot(void* id);
    bool Save(BCSerialize* serializer);
    void Load(BCSerialize* serializer);

    BFileInfor* GetOrphanFolder() const { return m_orphanFolder; }
    uint64_t GetNodeCounter() const { return m_nodeCounter; }
    BList<BFileInfor*>& WaitingFiles() { return m_waitingFiles; }
    BList<BFileInfor*>& WaitingFolders() { return m_waitingFolders; }

    // File IDs are node addresses, which die with ClearFile and the
    // catalogue. A reader on another thread keeps the generation it saw
    // together with each ID; a snapshot taken with a generation that is no
    // longer current fails without touching the ID. Generations are unique
    // in the process and change on ClearFile, ResetTree and destruction.
    uint64_t GetGeneration() const { return m_generation.load(std::memory_order_acquire); }
    BReadSnapshot CreateReadSnapshot(void* id, uint64_t generation);
    // Whether `manager` is a catalogue that still exists at `generation`.
    static bool IsLive(const BFileManager* manager, uint64_t generation);
    // CreateReadSnapshot(id, generation) on `manager` if it is still live;
    // the catalogue cannot be destroyed meanwhile.
    static BReadSnapshot CreateLiveReadSnapshot(BFileManager* manager, void* id, uint64_t generation);

    // Rebuilding a catalogue from the engine scan snapshot, which stores the
    // tree itself rather than replaying the adds.
    void ResetTree();
    // Null parent: the node becomes the root. Otherwise it is appended as the
    // parent's last child. Its ID enters the ID index unless already there.
    bool AttachRestoredNode(BFileInfor* node, BFileInfor* parent);
    void SetOrphanFolder(BFileInfor* folder) { m_orphanFolder = folder; }
    void SetRestoredCounts(uint64_t rootId, uint64_t nodeCounter);
    // Whether the tree came from a scan state rather than from a scan of the
    // device: what it names may have changed on the medium since.
    bool IsRestored() const { return m_restored; }
    // The catalogue of carved files ("Deep"), named by the kind they were
    // carved as.
    bool IsCarvingCatalogue();
    // Takes a file out of the tree on the scan's thread: it is no longer
    // listed, saved or merged, but its ID stays readable (a reader may still
    // hold it) until the catalogue is cleared. False when it is no file of
    // this tree.
    bool WithdrawFile(BFileInfor* node);
    BFileInfor* GetRootNode() const { return m_root; }
    BFileInfor* FindIndexed(uint64_t id) const;
    BFileInfor* GetLastChild(BFileInfor* parent) const;

private:
    // Implementation details are free to change; the members above are the contract.
    struct Impl;

    BFileInfor* findInTree(BFileInfor* start, uint64_t id) const;
    bool waitingFolderHasId(uint64_t id);
    void trackWaitingFolder(BFileInfor* folder);
    void clearWaitingFolderIds();
    bool reachesRoot(BFileInfor* candidate, BFileInfor* folder) const;
    void freeNodeAndSubtree(BFileInfor* node);
    void forgetFreedNodes(std::vector<BFileInfor*>& freed);
    void freeTreeLocked();
    void reportProgress(uint64_t done, uint64_t total, BCallbackProgressType type);
    BReadSnapshot snapshotLocked(BFileInfor* source);

    std::mutex m_mutex;
    bool m_mergeEnabled = false;
    bool m_restored = false;
    std::unordered_map<std::u16string, BFileInfor*> m_mergeMap;
    BFileInfor* m_root = nullptr;
    BFileInfor* m_orphanFolder = nullptr;
    IBDevice* m_device = nullptr;
    BList<BFileInfor*> m_waitingFiles;
    BList<BFileInfor*> m_waitingFolders;
    BICallback* m_callback = nullptr;
    uint64_t m_rootId = kUnknownParentID;
    uint64_t m_nodeCounter = 2;
    std::unordered_map<uint64_t, BFileInfor*> m_idIndex;
    std::unordered_map<BFileInfor*, BFileInfor*> m_lastChild;
    std::atomic<uint64_t> m_generation;
    std::unique_ptr<Impl> m_impl;
};
