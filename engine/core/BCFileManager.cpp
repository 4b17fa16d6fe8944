/*
 * Builds and owns the tree of found files and folders for one device, and reads a file's content
 * back through the extents kept on its node. Nodes come in through AddFile or AddFileFast; AddFile
 * parks a node whose parent is unknown on a waiting list until FinishNoParentList hangs it in the
 * tree or frees it. The ID index, the last-child map and the merge map point into the tree, so
 * code that unlinks or frees a node has to update them too. m_mutex guards the replacing and
 * copying of extent lists, and a new generation number marks node pointers taken earlier as stale.
 * Save and Load carry the tree through a serializer, one record per node.
 */
#include "engine/core/BCFileManager.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <unordered_set>

#include "engine/core/BCDevice.h"
#include "engine/core/BCSelectFile.h"
#include "engine/core/BCSerialize.h"
#include "engine/core/BCTime.h"
#include "engine/core/ntfs_compress.h"

namespace {

// Counted in UTF-16 code units; FilterFile still accepts a name of exactly this length.
constexpr unsigned kMaxNameLength = 1024;
// Nodes handled between two progress reports, so the callback runs at 0, 256, 512 and so on rather
// than for each node.
constexpr uint64_t kProgressStep = 256;
// NTFS compresses a file in units of 16 clusters. The rounding in ReadFile and the counting in
// classifyUnit both rest on this number.
constexpr uint64_t kCompressionUnitClusters = 16;
// Longest extent chain any reader walks; a longer one is taken for a loop.
constexpr size_t kMaxRunListWalk = 1048576;
// A longer chain makes snapshotLocked return an empty snapshot instead of a shortened one.
constexpr unsigned kMaxSnapshotRunNodes = 1000000;
// A resident block takes three bytes more than its content, and MakeRunList takes an unsigned
// short: 65517 + 3 = 65520 still fits.
constexpr uint16_t kMaxSnapshotResident = 65517;
// Stands where the next extent's type byte would be in a saved node, so no run type that gets
// saved may have this value.
constexpr unsigned char kRunListEnd = 0xEF;

// Save and Load have to name the same record by the same number, in the order header, nodes, end.
enum SerializeRecord : unsigned {
    kRecordNode = 3,
    kRecordHeader = 4,
    kRecordEnd = 5,
};

// Copies the bytes because a run's data block is a plain byte array; reading it through a uint64_t
// pointer would break the aliasing rules. The bytes are taken in the machine's own order.
uint64_t load64(const unsigned char* p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// One counter serves all managers. A manager built at the address of a destroyed one therefore
// gets another generation, and IsLive does not confuse the two.
std::atomic<uint64_t> g_generationCounter{0};

// The first value handed out is 1. Relaxed order is enough because the number only has to be
// unique; it publishes no other data.
uint64_t nextGeneration() { return g_generationCounter.fetch_add(1, std::memory_order_relaxed) + 1; }

// Guards the set of living managers. CreateLiveReadSnapshot takes m_mutex while holding this one,
// so code that needs both must take this one first or the two can deadlock.
std::mutex g_registryMutex;
std::unordered_set<const BFileManager*>& registry()
{
    // Built on first use, so a manager constructed during static initialisation already finds a
    // working set.
    static std::unordered_set<const BFileManager*> live;
    return live;
}

// Widening char by char is correct here because to_string yields only ASCII digits for an unsigned
// value.
std::u16string decimal(unsigned long long value)
{
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

// One stretch of file clusters [vcn, vcn + count); lcn 0 is a hole.
struct Segment {
    uint64_t vcn;
    uint64_t count;
    uint64_t lcn;
};

// Tests before adding, so the sum cannot wrap: (UINT64_MAX - 1) + 5 gives UINT64_MAX and not 3.
// Extent numbers may hold any 64-bit value, and a wrapped sum would look like a small, plausible
// cluster.
uint64_t saturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Collects the parts of clusters [from, to) that the extent chain maps, in
// order. mappedEnd is where the mapping stops (at least `to` when it covers
// the range). False for a chain too long to be genuine.
bool mapClusters(const BCRunList* first, uint64_t from, uint64_t to, std::vector<Segment>& out, uint64_t& mappedEnd)
{
    uint64_t vcn = 0;
    size_t visited = 0;
    // Example: extents (start 100, count 4), (0, 2), (200, 10) and the range [3, 8) give the
    // segments {3, 1, 103}, {4, 2, 0} and {6, 2, 200}. mappedEnd becomes 16, because the last
    // extent is counted whole.
    for (const BCRunList* run = first; run && vcn < to; run = run->next) {
        if (++visited > kMaxRunListWalk)
            return false;
        // A node of another type or without data ends the mapping but is not an error; the caller
        // notices it by a mappedEnd below `to`.
        if (run->type != BRunListNormal || !run->data)
            break;
        const uint64_t count = run->ClusterCount();
        // An empty extent maps nothing, yet it has been counted as visited, so a loop of empty
        // extents still ends.
        if (!count)
            continue;
        // Saturating keeps vcn from wrapping on a huge count, which would map early file clusters
        // a second time.
        const uint64_t end = saturatingAdd(vcn, count);
        const uint64_t lo = std::max(vcn, from);
        const uint64_t hi = std::min(end, to);
        if (lo < hi) {
            const uint64_t start = run->StartCluster();
            // A start of 0 must stay 0. Adding the distance into the extent would turn the rest of
            // a hole into device clusters 1, 2 and so on.
            out.push_back({lo, hi - lo, start ? saturatingAdd(start, lo - vcn) : 0});
        }
        vcn = end;
    }
    mappedEnd = vcn;
    return true;
}

// Reads clusters [a, b) into dst (which stands for cluster a), walking the
// segments from `cursor` on. Holes read as zeros.
bool copyClusters(IBDevice* device, unsigned cs, const std::vector<Segment>& segments, size_t& cursor, uint64_t a,
                  uint64_t b, unsigned char* dst)
{
    // The caller's cursor moves for good past segments that end at or before `a`, so successive
    // calls with the same cursor must ask for rising ranges.
    while (cursor < segments.size() && segments[cursor].vcn + segments[cursor].count <= a)
        ++cursor;
    // Walks with its own index, since the last segment used here may also hold the start of the
    // next range.
    for (size_t i = cursor; i < segments.size() && segments[i].vcn < b; ++i) {
        const Segment& seg = segments[i];
        const uint64_t lo = std::max(seg.vcn, a);
        const uint64_t hi = std::min(seg.vcn + seg.count, b);
        if (lo >= hi)
            continue;
        unsigned char* out = dst + (lo - a) * cs;
        const uint64_t bytes = (hi - lo) * cs;
        if (!seg.lcn) {
            std::memset(out, 0, bytes);
            continue;
        }
        uint64_t deviceOffset;
        // A start cluster whose byte offset does not fit in 64 bits fails the read; a wrapped
        // product would fetch bytes from an unrelated place.
        if (__builtin_mul_overflow(saturatingAdd(seg.lcn, lo - seg.vcn), uint64_t(cs), &deviceOffset))
            return false;
        // A clipped device read zero-fills what lies past the end of the data
        // (the device end, or the cut of a truncated image) and still
        // succeeds; for file data that would be a silent hole.
        const uint64_t position = device->GetFirstClusterOffset() + deviceOffset;
        const uint64_t deviceSize = BCDevice::StoredSize(device);
        // The first test keeps the subtraction from going below zero. With a size of 1000,
        // position 900 and 200 bytes, only 100 are left, so the read fails.
        if (position > deviceSize || bytes > deviceSize - position)
            return false;
        // ReadEx takes a 32-bit count, so a larger piece is refused rather than cut. It is given
        // the offset from the first cluster, while the size test above needed the position from
        // the device start.
        if (bytes > UINT32_MAX || !device->ReadEx(deviceOffset, out, unsigned(bytes)))
            return false;
    }
    return true;
}

// Leading stored clusters of the unit [start, start + 16), and whether a hole
// follows them inside the unit (which marks the unit as compressed).
void classifyUnit(const std::vector<Segment>& segments, size_t cursor, uint64_t start, uint64_t& stored,
                  bool& holeFollows)
{
    const uint64_t end = start + kCompressionUnitClusters;
    uint64_t at = start;
    stored = 0;
    holeFollows = false;
    // For the unit at 16, a stored segment {16, 5} followed by a hole {21, 11} gives stored = 5
    // and holeFollows = true. A unit that is all hole gives 0 and true, a fully stored one 16 and
    // false.
    for (size_t i = cursor; i < segments.size() && segments[i].vcn < end; ++i) {
        const Segment& seg = segments[i];
        if (seg.vcn + seg.count <= at)
            continue;
        // Clusters that no segment maps are not a hole: the count stops there and the unit is not
        // marked as compressed.
        if (seg.vcn > at)
            return;
        if (!seg.lcn) {
            holeFollows = true;
            return;
        }
        // An extent may run on into later units; just the part inside this one counts. For the
        // unit at 16, a segment {16, 40} adds 16 clusters, not 40.
        const uint64_t hi = std::min(seg.vcn + seg.count, end);
        stored += hi - at;
        at = hi;
    }
}

// Allocated on the first ensure() and reused from then on. Later calls return the same block
// whatever size they pass, so one buffer must be used with one size, as ReadFile does with
// unitBytes.
struct ByteBuffer {
    std::unique_ptr<unsigned char[]> data;
    bool ensure(size_t size)
    {
        if (!data)
            data.reset(new (std::nothrow) unsigned char[size]);
        return data != nullptr;
    }
};

} // namespace

// ---------------------------------------------------------------- BCRunList

BCRunList* BCRunList::MakeRunList(BRunListType type, unsigned short size)
{
    // Returns null when memory runs out, with nothing left allocated. A size of 0 gives a node
    // without data, for which the accessors below return 0 or null.
    BCRunList* node = new (std::nothrow) BCRunList;
    if (!node)
        return nullptr;
    node->type = type;
    if (size) {
        // The trailing parentheses zero the block, so a new extent reads as start 0 and count 0
        // until SetExtent fills it.
        node->data = new (std::nothrow) unsigned char[size]();
        if (!node->data) {
            delete node;
            return nullptr;
        }
    }
    return node;
}

// Frees one node and its data block but not what follows it; the caller has to keep `next` first
// or lose the rest of the chain.
void BCRunList::FreeNode(BCRunList* node)
{
    if (!node)
        return;
    delete[] node->data;
    delete node;
}

void BCRunList::FreeAllNode(BCRunList* first)
{
    // Bounded like every walk, so that a chain that loops back is not freed twice.
    size_t visited = 0;
    while (first && visited++ < kMaxRunListWalk) {
        BCRunList* next = first->next;
        first->next = nullptr;
        FreeNode(first);
        first = next;
    }
}

// Sums the extents from this node on, holes included, so the result is the mapped length of the
// file and not the space it takes on the device. A chain that starts with resident content gives
// 0.
uint64_t BCRunList::GetNormalRunListClusterCount() const
{
    if (type != BRunListNormal)
        return 0;
    uint64_t total = 0;
    size_t visited = 0;
    for (const BCRunList* run = this; run && visited < kMaxRunListWalk; run = run->next, ++visited)
        total += run->ClusterCount();
    return total;
}

// The data block of a normal extent is 16 bytes: the start cluster in bytes 0 to 7 and the cluster
// count in bytes 8 to 15. On a resident node these calls would read file content as numbers, so
// the type has to be tested first.
uint64_t BCRunList::StartCluster() const { return data ? load64(data) : 0; }

uint64_t BCRunList::ClusterCount() const { return data ? load64(data + 8) : 0; }

// Needs a block of at least 16 bytes, as made by MakeRunList(BRunListNormal, 16); without a block
// the call does nothing.
void BCRunList::SetExtent(uint64_t startCluster, uint64_t clusterCount)
{
    if (!data)
        return;
    std::memcpy(data, &startCluster, 8);
    std::memcpy(data + 8, &clusterCount, 8);
}

// A resident block starts with a two-byte length, and the content follows at byte 2. The length is
// not compared with the size of the block, so whoever fills the block must keep the two in step.
uint16_t BCRunList::ResidentLength() const
{
    if (!data)
        return 0;
    uint16_t length;
    std::memcpy(&length, data, sizeof length);
    return length;
}

const unsigned char* BCRunList::ResidentData() const { return data ? data + 2 : nullptr; }

// --------------------------------------------------------------- BFileInfor

BFileInfor::~BFileInfor() { BCRunList::FreeAllNode(runList); }

BFileInfor* BFileInfor::MakeFileInfor() { return new (std::nothrow) BFileInfor; }

// The destructor frees the extent chain along with the node, but children and brothers stay
// allocated; FreeTree takes care of those.
void BFileInfor::FreeFileInfor(BFileInfor* node) { delete node; }

// One of these flags is enough. Null gives false here and in the tests below, so the result of a
// lookup can be passed straight in.
bool BFileInfor::IsFile(const BFileInfor* node)
{
    return node && (node->attributes & (BFileAttrLive | BFileAttrCompressed | BFileAttrEncrypted | BFileAttrSparse |
                                        BFileAttrFile));
}

bool BFileInfor::IsDirectory(const BFileInfor* node) { return node && (node->attributes & BFileAttrFolder); }

bool BFileInfor::IsDelete(const BFileInfor* node) { return node && (node->attributes & BFileAttrDeleted); }

bool BFileInfor::IsFragment(const BFileInfor* node) { return node && (node->attributes & BFileAttrFragment); }

bool BFileInfor::IsPartial(const BFileInfor* node) { return node && (node->attributes & BFileAttrPartial); }

// ---------------------------------------------------------------- internals

// An open-addressing set of 64-bit IDs: the IDs of tree nodes that the ID
// index does not hold (bulk-added files), so that a miss in the index needs a
// tree walk only when such a node may really carry the ID.
class IdSet {
public:
    void insert(uint64_t id)
    {
        // kEmpty marks a free slot in the table, so an ID with that very value cannot be stored
        // there and is remembered by a flag.
        if (id == kEmpty) {
            m_hasEmptyValue = true;
            return;
        }
        // Grows before the table is more than three quarters full: 64 slots take 48 IDs and the
        // next insert doubles the table. Some slots therefore stay free, and without one the
        // probing loops would never end. An empty table grows here too, since 4 > 0.
        if ((m_size + 1) * 4 > m_slots.size() * 3)
            grow();
        if (place(m_slots, id))
            ++m_size;
    }
    bool contains(uint64_t id) const
    {
        if (id == kEmpty)
            return m_hasEmptyValue;
        if (m_slots.empty())
            return false;
        const size_t mask = m_slots.size() - 1;
        // Probes slot after slot, wrapping round through the mask. Single IDs are never removed,
        // so reaching a free slot proves that the ID is absent.
        for (size_t i = hash(id) & mask;; i = (i + 1) & mask) {
            if (m_slots[i] == id)
                return true;
            if (m_slots[i] == kEmpty)
                return false;
        }
    }
    void clear()
    {
        // Swapping with an empty vector gives the memory back, which clear() alone need not do.
        std::vector<uint64_t>().swap(m_slots);
        m_size = 0;
        m_hasEmptyValue = false;
    }

private:
    static constexpr uint64_t kEmpty = 0x9E3779B97F4A7C15ull;
    // Mixes the high bits into the low ones, because the mask uses just the low bits; IDs that
    // differ only high up would otherwise share a slot.
    static size_t hash(uint64_t x)
    {
        x ^= x >> 30;
        x *= 0xBF58476D1CE4E5B9ull;
        x ^= x >> 27;
        x *= 0x94D049BB133111EBull;
        return size_t(x ^ (x >> 31));
    }
    // Returns true when the ID was new, which is what insert() counts. The table must have a
    // power-of-two size and at least one free slot.
    static bool place(std::vector<uint64_t>& slots, uint64_t id)
    {
        const size_t mask = slots.size() - 1;
        for (size_t i = hash(id) & mask;; i = (i + 1) & mask) {
            if (slots[i] == id)
                return false;
            if (slots[i] == kEmpty) {
                slots[i] = id;
                return true;
            }
        }
    }
    // Starts at 64 slots and doubles, which keeps the size a power of two as the mask needs. A
    // slot depends on the table size, so the IDs are placed afresh rather than copied across.
    void grow()
    {
        std::vector<uint64_t> bigger(m_slots.empty() ? 64 : m_slots.size() * 2, kEmpty);
        for (uint64_t id : m_slots)
            if (id != kEmpty)
                place(bigger, id);
        m_slots.swap(bigger);
    }

    std::vector<uint64_t> m_slots;
    size_t m_size = 0;
    bool m_hasEmptyValue = false;
};

struct BFileManager::Impl {
    // May still name a node that has since left the tree. That costs a tree walk that finds
    // nothing; a missing ID would be worse, because Find would then deny a node that exists.
    IdSet unindexedIds;
    // IDs of the waiting folders, for the duplicate-folder test.
    std::unordered_map<uint64_t, unsigned> waitingFolderIds;
    // The list length that waitingFolderIds stands for. When it differs from
    // m_waitingFolders.count, waitingFolderHasId rebuilds the map.
    unsigned trackedWaitingFolders = 0;
    // Set once resume merge has entered waiting folders in the ID index, after
    // which they may have children and the duplicate test must walk them.
    bool waitingFoldersIndexed = false;
    // Files taken out of the tree, kept alive for readers until it is freed.
    std::vector<BFileInfor*> withdrawn;
};

// ------------------------------------------------------------- BFileManager

BFileManager::BFileManager(IBDevice* device)
    : m_device(device), m_generation(nextGeneration()), m_impl(std::make_unique<Impl>())
{
    // Done after the members are set, since from the moment of registration another thread may
    // reach this object through the registry.
    std::lock_guard registryLock(g_registryMutex);
    registry().insert(this);
}

BFileManager::~BFileManager()
{
    {
        // Leaving the registry comes first: it waits for a live snapshot being made and keeps new
        // ones from starting. The lock is released again before m_mutex is taken, in keeping with
        // the lock order.
        std::lock_guard registryLock(g_registryMutex);
        registry().erase(this);
    }
    BCSelectFile::ForgetCatalogue(this);
    std::lock_guard lock(m_mutex);
    m_generation.store(nextGeneration(), std::memory_order_release);
    freeTreeLocked();
    for (BList<BFileInfor*>::Node* it = m_waitingFiles.head; it; it = it->next)
        BFileInfor::FreeFileInfor(it->value);
    m_waitingFiles.Clear();
    // Waiting folders can have children once resume merge has put them in the index, so each is
    // freed with its subtree; waiting files are freed singly.
    for (BList<BFileInfor*>::Node* it = m_waitingFolders.head; it; it = it->next)
        freeNodeAndSubtree(it->value);
    m_waitingFolders.Clear();
}

bool BFileManager::IsLive(const BFileManager* manager, uint64_t generation)
{
    // The pointer is looked up by address before it is used, so a manager that is already
    // destroyed is not touched. The generation then rules out a cleared tree or a new manager at
    // the same address.
    std::lock_guard registryLock(g_registryMutex);
    return manager && registry().count(manager) && manager->GetGeneration() == generation;
}

BReadSnapshot BFileManager::CreateLiveReadSnapshot(BFileManager* manager, void* id, uint64_t generation)
{
    // Held until the copy is finished. The destructor needs this lock before it frees anything, so
    // the manager cannot vanish in the middle of the snapshot.
    std::lock_guard registryLock(g_registryMutex);
    if (!manager || !registry().count(manager))
        return {};
    return manager->CreateReadSnapshot(id, generation);
}

// ------------------------------------------------------------ tree building

void BFileManager::InitTree()
{
    // Many methods call this first; with a root in place it does nothing.
    if (m_root)
        return;
    m_root = BFileInfor::MakeFileInfor();
    if (!m_root)
        return;
    if (m_device)
        m_root->name = m_device->GetShowName();
    m_root->id = m_rootId;
    m_root->owner = this;
    m_root->attributes = BFileAttrFolder;
    SetUITreeNodeState(m_root, BUITreeUnchecked);
    // The root has no parent and so does not pass through AddChild; it has to be put in the index
    // by hand or its children would not find it.
    RegisterFile(m_root, true);

    m_orphanFolder = BFileInfor::MakeFileInfor();
    if (!m_orphanFolder)
        return;
    m_orphanFolder->name = BString(u"NoParentFolder");
    m_orphanFolder->parentId = m_rootId;
    m_orphanFolder->id = kNoParentFolderID;
    m_orphanFolder->owner = this;
    m_orphanFolder->attributes = BFileAttrFolder;
    SetUITreeNodeState(m_orphanFolder, BUITreeUnchecked);
    m_nodeCounter = 2;
    // AddChild also indexes the folder, which is how a node with the parent ID kNoParentFolderID
    // is led to it.
    AddChild(m_orphanFolder, m_root);
}

void BFileManager::SetRootID(uint64_t id)
{
    // Set before InitTree so that a root made there gets the new ID; a root that already existed
    // is changed further down.
    m_rootId = id;
    InitTree();
    if (!m_root)
        return;
    m_root->id = id;
    if (m_orphanFolder)
        m_orphanFolder->parentId = id;
    // Nodes already in the tree drop out of the index; remember their IDs so
    // that Find still reaches them.
    for (const auto& [nodeId, node] : m_idIndex)
        if (node != m_root && node != m_orphanFolder)
            m_impl->unindexedIds.insert(nodeId);
    // RegisterFile keeps the first node entered under an ID. Emptying the index and entering the
    // root first makes sure that an older node with the same ID does not hide it.
    m_idIndex.clear();
    RegisterFile(m_root, true);
    if (m_orphanFolder)
        RegisterFile(m_orphanFolder, true);
    // Merging wants the nodes back in the index, and this walk enters them again.
    if (m_mergeEnabled)
        EnableResumeMerge();
}

// Frees the given node, the brothers that follow it and everything below them. To free one node
// alone with its subtree, use freeNodeAndSubtree.
void BFileManager::FreeTree(BFileInfor* node)
{
    // Explicit stack: found trees can be far deeper than the call stack.
    std::vector<BFileInfor*> pending;
    for (BFileInfor* sibling = node; sibling; sibling = sibling->brother)
        pending.push_back(sibling);
    while (!pending.empty()) {
        BFileInfor* current = pending.back();
        pending.pop_back();
        // The children go on the stack before their parent is freed, since its child pointer is
        // the way to reach them.
        for (BFileInfor* child = current->child; child; child = child->brother)
            pending.push_back(child);
        BFileInfor::FreeFileInfor(current);
    }
}

void BFileManager::freeNodeAndSubtree(BFileInfor* node)
{
    if (!node)
        return;
    // Passes the child and not the node itself, because FreeTree would also free the node's
    // brothers.
    FreeTree(node->child);
    BFileInfor::FreeFileInfor(node);
}

// The caller holds m_mutex and sets a new generation first. The maps are emptied together with the
// nodes, as they would otherwise keep pointers to freed memory, and the withdrawn files go here
// too.
void BFileManager::freeTreeLocked()
{
    FreeTree(m_root);
    m_root = nullptr;
    m_orphanFolder = nullptr;
    m_idIndex.clear();
    m_lastChild.clear();
    m_mergeMap.clear();
    m_impl->unindexedIds.clear();
    for (BFileInfor* node : m_impl->withdrawn)
        BFileInfor::FreeFileInfor(node);
    m_impl->withdrawn.clear();
}

bool BFileManager::WithdrawFile(BFileInfor* node)
{
    // Accepts just a file of this manager that has a parent, so the root, folders and waiting
    // nodes are refused.
    if (!node || node->owner != this || !BFileInfor::IsFile(node) || !node->parent)
        return false;
    // Building the key asks the device for its name, so it is done before the lock is taken, and
    // skipped when nothing is waiting to be merged.
    const std::u16string mergeKey = m_mergeMap.empty() ? std::u16string() : ResumeKey(node);
    std::lock_guard lock(m_mutex);
    BFileInfor* parent = node->parent;
    BFileInfor* before = nullptr;
    BFileInfor* at = parent->child;
    // Brothers are linked one way, so the node before this one has to be found by walking from the
    // first child.
    while (at && at != node) {
        before = at;
        at = at->brother;
    }
    if (!at)
        return false;
    (before ? before->brother : parent->child) = node->brother;
    // If the node was the last child, the entry moves to its predecessor or goes away. Otherwise
    // the next append would hang a new file on the withdrawn node, outside the tree.
    const auto last = m_lastChild.find(parent);
    if (last != m_lastChild.end() && last->second == node) {
        if (before)
            last->second = before;
        else
            m_lastChild.erase(last);
    }
    node->brother = nullptr;
    // Nodes can share an ID and the index holds the first one, so the entry is erased only when it
    // really points to this node. The merge map below is treated the same way.
    const auto indexed = m_idIndex.find(node->id);
    if (indexed != m_idIndex.end() && indexed->second == node)
        m_idIndex.erase(indexed);
    const auto merged = m_mergeMap.find(mergeKey);
    if (merged != m_mergeMap.end() && merged->second == node)
        m_mergeMap.erase(merged);
    // The parent pointer is left as it was, so a reader that still holds the node can ask for its
    // path.
    m_impl->withdrawn.push_back(node);
    return true;
}

void BFileManager::ClearFile()
{
    // Comes before the nodes are freed, while the pointers BCSelectFile was given are still valid.
    BCSelectFile::ForgetCatalogue(this);
    {
        // The block ends before InitTree, which calls the device and BCSelectFile; those calls run
        // without m_mutex.
        std::lock_guard lock(m_mutex);
        m_generation.store(nextGeneration(), std::memory_order_release);
        m_mergeEnabled = false;
        m_restored = false;
        freeTreeLocked();
    }
    InitTree();
}

// Leaves the manager without a root, where ClearFile makes a new one. AttachRestoredNode relies on
// this, since it refuses a second node without a parent.
void BFileManager::ResetTree()
{
    BCSelectFile::ForgetCatalogue(this);
    std::lock_guard lock(m_mutex);
    m_generation.store(nextGeneration(), std::memory_order_release);
    m_restored = false;
    freeTreeLocked();
}

// Links a node exactly where it is told, at the end of the parent's children, so the order of the
// calls is the order in the tree. Parents must come before their children, and one node without a
// parent becomes the root. The node counter is not raised here; SetRestoredCounts supplies it.
bool BFileManager::AttachRestoredNode(BFileInfor* node, BFileInfor* parent)
{
    if (!node)
        return false;
    node->owner = this;
    node->brother = nullptr;
    node->parent = parent;
    if (!parent) {
        if (m_root)
            return false;
        m_root = node;
    } else if (!parent->child) {
        parent->child = node;
        m_lastChild[parent] = node;
    } else {
        BFileInfor*& last = m_lastChild[parent];
        // A missing map entry was just created as null, so the chain is walked once to find its
        // end, and later appends are direct.
        if (!last)
            for (last = parent->child; last->brother;)
                last = last->brother;
        last->brother = node;
        last = node;
    }
    m_idIndex.try_emplace(node->id, node);
    return true;
}

// Records the numbers and changes no node or index entry, unlike SetRootID, so the attached root
// should already carry this ID.
void BFileManager::SetRestoredCounts(uint64_t rootId, uint64_t nodeCounter)
{
    m_rootId = rootId;
    m_nodeCounter = nodeCounter;
    m_restored = true;
}

// Null does not prove that the ID is absent: files added in bulk are not in the index. Find
// handles that case.
BFileInfor* BFileManager::FindIndexed(uint64_t id) const
{
    const auto found = m_idIndex.find(id);
    return found == m_idIndex.end() ? nullptr : found->second;
}

BFileInfor* BFileManager::GetLastChild(BFileInfor* parent) const
{
    const auto found = m_lastChild.find(parent);
    return found == m_lastChild.end() ? nullptr : found->second;
}

void BFileManager::RegisterFile(BFileInfor* node, bool index)
{
    if (!node)
        return;
    // Folders are indexed in any case, because parents are looked up there. A file added in bulk
    // leaves just its ID in unindexedIds, which takes far less memory than a map entry.
    if (BFileInfor::IsDirectory(node) || index)
        m_idIndex.try_emplace(node->id, node);
    else if (!m_idIndex.count(node->id))
        m_impl->unindexedIds.insert(node->id);
    if (m_mergeEnabled && BFileInfor::IsFile(node))
        m_mergeMap.try_emplace(ResumeKey(node), node);
}

// Takes over the node. It may be merged, filtered out or dropped as known, and is freed in those
// cases, so the caller must not use the pointer after the call.
void BFileManager::AddFile(BFileInfor* node, BCAddFileMode mode)
{
    if (!node || MergeResumedFile(node))
        return;
    InitTree();
    node->owner = this;
    SetUITreeNodeState(node, BUITreeUnchecked);
    // NUL code units need no removal here: BString ends a name at the first.
    if (FilterFile(node))
        return;
    // The name ".doc" becomes "doc". FilterFile has already refused an empty name and a lone ".",
    // so at least one character is left.
    if (node->name[0] == u'.')
        node->name = node->name.Mid(1, node->name.Length() - 1);

    // For an ID that is already in the tree, BCAddReplace copies the new details into the known
    // node and BCAddDropKnown keeps the known node as it is; the new node is freed either way.
    if (mode == BCAddReplace || mode == BCAddDropKnown) {
        if (BFileInfor* known = Find(m_root, node->id)) {
            if (mode == BCAddReplace) {
                // A snapshot on another thread may be walking the known node's extents, so they
                // are exchanged under the lock.
                std::lock_guard lock(m_mutex);
                known->name = node->name;
                known->size = node->size;
                known->attributes = node->attributes;
                known->createdTime = node->createdTime;
                known->modifiedTime = node->modifiedTime;
                BCRunList::FreeAllNode(known->runList);
                known->runList = node->runList;
                // The extents now belong to the known node; without this line, freeing the new
                // node would free them as well.
                node->runList = nullptr;
            }
            BFileInfor::FreeFileInfor(node);
            return;
        }
    }
    // BCAddNoCheck skips the search for the same file among the parent's children. False means
    // that the node was not taken, so it goes to a waiting list.
    if (!AddToTree(node, mode != BCAddNoCheck))
        AddTempListToTree(node);
}

// A rejected node is freed here, so after true the caller must leave it alone.
bool BFileManager::FilterFile(BFileInfor* node)
{
    const BString& name = node->name;
    // The empty test stands first because the later ones read name[0].
    bool reject = name.IsEmpty() || name.Length() > kMaxNameLength || name == BString(u".") ||
                  (name[0] == u'.' && node->size == 4096);
    if (!reject && BFileInfor::IsDirectory(node)) {
        // Children find their folder by ID, so a second folder with an ID already in the tree or
        // waiting is refused. A folder that names itself as its parent would close a loop.
        reject = node->size != 0 || Find(m_root, node->id) || waitingFolderHasId(node->id) ||
                 node->id == node->parentId;
    } else if (!reject) {
        // The callback is asked last, after the cheap tests, so it sees just files with a size,
        // extents and an acceptable length.
        reject = node->size == 0 || !node->runList || node->size > kMaxFoundFileSize ||
                 (m_callback && m_callback->Filter(node)) || node->id == node->parentId;
    }
    if (reject)
        BFileInfor::FreeFileInfor(node);
    return reject;
}

// True means the node was taken, either linked or freed as a duplicate; after false it still
// belongs to the caller.
bool BFileManager::AddToTree(BFileInfor* node, bool checkSameFile)
{
    // The index is enough here and no tree walk is needed, because folders in the tree are
    // registered in it.
    const auto found = m_idIndex.find(node->parentId);
    if (found == m_idIndex.end())
        return false;
    BFileInfor* parent = found->second;
    // The parent ID leads to a file, which cannot hold children. The node is redirected to the
    // orphan folder, which a later attempt will find under this ID.
    if (!BFileInfor::IsDirectory(parent)) {
        node->parentId = kNoParentFolderID;
        return false;
    }
    if (checkSameFile) {
        // The names are equal apart from letter case at this point, so the older node takes over
        // the newer spelling and nothing else.
        if (BFileInfor* same = FindSameFile(parent, node)) {
            same->name = node->name;
            BFileInfor::FreeFileInfor(node);
            return true;
        }
    }
    AddChild(node, parent);
    // Called after the node is linked, so that the handler can already ask for its path.
    if (m_callback && BFileInfor::IsFile(node))
        m_callback->Callback(m_device, BCallbackFileFound, node);
    return true;
}

BFileInfor* BFileManager::FindSameFile(BFileInfor* folder, BFileInfor* node)
{
    if (!folder || !node || node->size == 0 || !node->runList || node->runList->type != BRunListNormal)
        return nullptr;
    const uint64_t start = node->runList->StartCluster();
    // Two files are the same when size, first start cluster and name without regard to case agree;
    // later extents are not compared. The whole folder may be walked for each new file, which is
    // the cost that BCAddNoCheck avoids.
    for (BFileInfor* child = folder->child; child; child = child->brother) {
        if (child->size == node->size && child->runList && child->runList->type == BRunListNormal &&
            child->name.ICmp(node->name) == 0 && child->runList->StartCluster() == start)
            return child;
    }
    return nullptr;
}

// Folders go to the front and files to the end. Adding file a, folder D, file b and folder E in
// that order gives E, D, a, b.
bool BFileManager::AddChild(BFileInfor* child, BFileInfor* parent)
{
    if (!child || !parent)
        return false;
    child->parent = parent;
    child->parentId = parent->id;
    if (!parent->child) {
        child->brother = nullptr;
        parent->child = child;
        m_lastChild[parent] = child;
    } else if (BFileInfor::IsDirectory(child)) {
        // Putting a folder in front leaves the last child unchanged, so the last-child map needs
        // no update.
        child->brother = parent->child;
        parent->child = child;
    } else {
        AppendAfterLastChild(child, parent);
    }
    ++m_nodeCounter;
    RegisterFile(child, true);
    return true;
}

// The last-child map spares a walk of the brother chain on every append.
void BFileManager::AppendAfterLastChild(BFileInfor* child, BFileInfor* parent)
{
    child->brother = nullptr;
    BFileInfor*& last = m_lastChild[parent];
    // The entry is null when the map knew nothing of this parent. The chain is then walked once
    // and the end remembered.
    if (!last)
        for (last = parent->child; last->brother;)
            last = last->brother;
    last->brother = child;
    last = child;
}

// Unlike AddChild, this appends folders as well, which keeps the order of arrival, and enters a
// file's ID in unindexedIds instead of the index.
bool BFileManager::AddChildFast(BFileInfor* child, BFileInfor* parent)
{
    if (!child || !parent)
        return false;
    child->parent = parent;
    child->parentId = parent->id;
    child->brother = nullptr;
    if (!parent->child) {
        parent->child = child;
        m_lastChild[parent] = child;
    } else {
        AppendAfterLastChild(child, parent);
    }
    ++m_nodeCounter;
    RegisterFile(child, false);
    return true;
}

// Takes over the node: a folder or file waits for its parent, and a node that is neither is freed.
void BFileManager::AddTempListToTree(BFileInfor* node)
{
    if (BFileInfor::IsDirectory(node)) {
        m_waitingFolders.Append(node);
        trackWaitingFolder(node);
    } else if (BFileInfor::IsFile(node)) {
        m_waitingFiles.Append(node);
    } else {
        BFileInfor::FreeFileInfor(node);
    }
}

// Bulk entry without waiting lists: a node whose parent is not known yet goes straight under the
// orphan folder. Folders should therefore be added before what they contain.
void BFileManager::AddFileFast(BFileInfor* node)
{
    if (!node || MergeResumedFile(node))
        return;
    InitTree();
    node->owner = this;
    SetUITreeNodeState(node, BUITreeUnchecked);

    const bool folder = BFileInfor::IsDirectory(node);
    const bool file = BFileInfor::IsFile(node);
    // Makes its own short set of tests in place of FilterFile, so the callback's Filter is not
    // asked.
    bool reject = node->name.IsEmpty() || node->id == node->parentId || (!folder && !file);
    if (folder)
        reject = reject || node->size != 0 || m_idIndex.count(node->id);
    if (file)
        reject = reject || node->size == 0 || node->size > kMaxFoundFileSize || !node->runList;
    if (reject) {
        BFileInfor::FreeFileInfor(node);
        return;
    }

    BFileInfor* parent = m_orphanFolder;
    const auto found = m_idIndex.find(node->parentId);
    if (found != m_idIndex.end()) {
        if (BFileInfor::IsDirectory(found->second))
            parent = found->second;
        else
            node->parentId = kNoParentFolderID;
    }
    bool attached = AddChildFast(node, parent);
    if (!attached && parent != m_orphanFolder)
        attached = AddChildFast(node, m_orphanFolder);
    if (!attached) {
        BFileInfor::FreeFileInfor(node);
        return;
    }
    if (m_callback && file)
        m_callback->Callback(m_device, BCallbackFileFound, node);
}

void BFileManager::ReserveFastNodes(uint64_t expected)
{
    if (!expected)
        return;
    // Room for a share of the expected nodes, since files added in bulk are not indexed: 800000
    // expected nodes reserve 101024 further index entries and 51024 last-child entries. A larger
    // count still works and merely rehashes.
    m_idIndex.reserve(m_idIndex.size() + expected / 8 + 1024);
    m_lastChild.reserve(m_lastChild.size() + expected / 16 + 1024);
}

// --------------------------------------------------------- waiting lists

void BFileManager::trackWaitingFolder(BFileInfor* folder)
{
    // Counts folders per ID and in total; the total is what waitingFolderHasId compares with the
    // length of the list.
    ++m_impl->waitingFolderIds[folder->id];
    ++m_impl->trackedWaitingFolders;
}

void BFileManager::clearWaitingFolderIds()
{
    m_impl->waitingFolderIds.clear();
    m_impl->trackedWaitingFolders = 0;
    m_impl->waitingFoldersIndexed = false;
}

bool BFileManager::waitingFolderHasId(uint64_t id)
{
    // Waiting folders may have children in this state, and the ID map covers just the folders
    // themselves, so the lists' subtrees are searched.
    if (m_impl->waitingFoldersIndexed)
        return Find(&m_waitingFolders, id) != nullptr;
    // A difference means that the list was changed without trackWaitingFolder, so the map is built
    // again from the list.
    if (m_impl->trackedWaitingFolders != m_waitingFolders.count) {
        m_impl->waitingFolderIds.clear();
        m_impl->trackedWaitingFolders = 0;
        for (BList<BFileInfor*>::Node* it = m_waitingFolders.head; it; it = it->next)
            if (it->value)
                trackWaitingFolder(it->value);
        // Empty list entries were not tracked. Taking over the list's own count keeps them from
        // forcing a rebuild on each call.
        m_impl->trackedWaitingFolders = m_waitingFolders.count;
    }
    return m_impl->waitingFolderIds.count(id) != 0;
}

void BFileManager::reportProgress(uint64_t done, uint64_t total, BCallbackProgressType type)
{
    if (!m_callback)
        return;
    // Lives on the stack for the length of the call, so a callback must copy what it wants to
    // keep.
    BScanProgress progress{done, total, type};
    m_callback->Callback(m_device, BCallbackScanProgress, &progress);
}

// A waiting folder may hang only under a folder that already leads to the
// root; anything else (a folder still waiting, or one inside the folder's own
// subtree) would cut it off or close a loop.
bool BFileManager::reachesRoot(BFileInfor* candidate, BFileInfor* folder) const
{
    for (BFileInfor* node = candidate; node; node = node->parent) {
        // Meeting the folder itself on the way up means that the candidate lies inside it, and
        // linking the two would make a ring.
        if (node == folder)
            return false;
        if (node == m_root)
            return true;
    }
    return false;
}

void BFileManager::ProcessNoParentFolder()
{
    InitTree();
    const uint64_t total = uint64_t(m_waitingFolders.count) + m_waitingFiles.count;
    reportProgress(0, total, BProgressBuildingResults);

    std::vector<BFileInfor*> folders;
    std::vector<BFileInfor*> files;
    folders.reserve(m_waitingFolders.count);
    files.reserve(m_waitingFiles.count);
    for (BList<BFileInfor*>::Node* it = m_waitingFolders.head; it; it = it->next)
        folders.push_back(it->value);
    for (BList<BFileInfor*>::Node* it = m_waitingFiles.head; it; it = it->next)
        files.push_back(it->value);
    // The nodes now belong to the local vectors. Emptying the lists before linking keeps a node
    // from being in a list and in the tree at once, where it could be freed twice.
    m_waitingFolders.Clear();
    m_waitingFiles.Clear();
    clearWaitingFolderIds();

    uint64_t done = 0;
    // Folders come before files, so that files find the folders hung here.
    for (BFileInfor* folder : folders) {
        if (done % kProgressStep == 0)
            reportProgress(done, total, BProgressBuildingResults);
        ++done;
        if (!folder)
            continue;
        // With resume merge on, the index also knows folders that were waiting, so a parent that
        // is found need not be in the tree yet; reachesRoot settles that.
        BFileInfor* parent = Find(m_root, folder->parentId);
        if (BFileInfor::IsDirectory(parent) && reachesRoot(parent, folder))
            AddChild(folder, parent);
        else
            AddChild(folder, m_orphanFolder);
    }

    std::vector<BFileInfor*> freed;
    for (BFileInfor* file : files) {
        if (done % kProgressStep == 0)
            reportProgress(done, total, BProgressBuildingResults);
        ++done;
        if (!file || AddToTree(file, false))
            continue;
        // With a callback, files without a parent are kept under the orphan folder and announced;
        // without one they are collected and freed.
        if (m_callback) {
            AddChild(file, m_orphanFolder);
            m_callback->Callback(m_device, BCallbackFileFound, file);
        } else {
            freed.push_back(file);
        }
    }
    // The maps must let go of these files before the memory is freed, or a later lookup could
    // return a dead pointer.
    forgetFreedNodes(freed);
    for (BFileInfor* file : freed)
        BFileInfor::FreeFileInfor(file);
    reportProgress(total, total, BProgressBuildingResults);
}

// Called at the end of a scan: a stopped scan throws the waiting nodes away, a finished one hangs
// them in the tree.
void BFileManager::FinishNoParentList(bool stopped)
{
    if (stopped)
        ClearNoParentList();
    else
        ProcessNoParentFolder();
}

void BFileManager::ClearNoParentList()
{
    const uint64_t total = uint64_t(m_waitingFolders.count) + m_waitingFiles.count;
    reportProgress(0, total, BProgressReleasingNodes);
    std::vector<BFileInfor*> files;
    std::vector<BFileInfor*> folders;
    for (BList<BFileInfor*>::Node* it = m_waitingFiles.head; it; it = it->next)
        if (it->value)
            files.push_back(it->value);
    for (BList<BFileInfor*>::Node* it = m_waitingFolders.head; it; it = it->next)
        if (it->value)
            folders.push_back(it->value);
    m_waitingFiles.Clear();
    m_waitingFolders.Clear();
    clearWaitingFolderIds();

    if (m_mergeEnabled) {
        // Resume merge entered these nodes in the index and the merge map.
        std::vector<BFileInfor*> freed(files);
        std::vector<BFileInfor*> pending(folders);
        // Freeing a waiting folder frees its subtree too, so the nodes below it have to be
        // collected as well.
        while (!pending.empty()) {
            BFileInfor* node = pending.back();
            pending.pop_back();
            freed.push_back(node);
            for (BFileInfor* child = node->child; child; child = child->brother)
                pending.push_back(child);
        }
        forgetFreedNodes(freed);
    }
    for (BFileInfor* file : files)
        BFileInfor::FreeFileInfor(file);
    for (BFileInfor* folder : folders)
        freeNodeAndSubtree(folder);
    reportProgress(total, total, BProgressReleasingNodes);
}

void BFileManager::forgetFreedNodes(std::vector<BFileInfor*>& freed)
{
    // Without resume merge, waiting nodes were never entered in the maps, so there is nothing to
    // remove.
    if (freed.empty() || !m_mergeEnabled)
        return;
    // A set of the pointers allows one pass over each map instead of a search for each freed node.
    const std::unordered_set<BFileInfor*> gone(freed.begin(), freed.end());
    for (auto it = m_idIndex.begin(); it != m_idIndex.end();) {
        if (gone.count(it->second)) {
            // Another node may carry the same ID; Find must still reach it.
            m_impl->unindexedIds.insert(it->first);
            it = m_idIndex.erase(it);
        } else {
            ++it;
        }
    }
    std::erase_if(m_mergeMap, [&](const auto& entry) { return gone.count(entry.second) != 0; });
    // A freed node can stand here as the parent or as the last child, so both sides of the entry
    // are tested.
    std::erase_if(m_lastChild,
                  [&](const auto& entry) { return gone.count(entry.first) || gone.count(entry.second); });
}

// ------------------------------------------------------------------ lookups

BFileInfor* BFileManager::findInTree(BFileInfor* start, uint64_t id) const
{
    // Each frame walks one chain of first children; for every node on it the
    // node itself, then each following sibling and that sibling's subtree.
    struct Frame {
        BFileInfor* chain;
        BFileInfor* sibling;
        bool entered;
    };
    // Brothers of the start node are searched as well. For a root R with children A and B, C under
    // A and D under B, the order is R, A, B, D, C; with a repeated ID, the first in this order is
    // returned.
    std::vector<Frame> stack{{start, nullptr, false}};
    while (!stack.empty()) {
        // An index and not a reference, because the push_back below may move the frames.
        const size_t top = stack.size() - 1;
        if (!stack[top].entered) {
            BFileInfor* node = stack[top].chain;
            if (!node) {
                stack.pop_back();
                continue;
            }
            if (node->id == id)
                return node;
            stack[top].sibling = node->brother;
            stack[top].entered = true;
        }
        if (BFileInfor* sibling = stack[top].sibling) {
            stack[top].sibling = sibling->brother;
            if (sibling->id == id)
                return sibling;
            stack.push_back({sibling->child, nullptr, false});
            continue;
        }
        // Once the brothers and their subtrees are done, the same frame goes down to the first
        // child, so a long line of first children does not deepen the stack.
        stack[top].chain = stack[top].chain->child;
        stack[top].entered = false;
    }
    return nullptr;
}

BFileInfor* BFileManager::Find(BFileInfor* start, uint64_t id)
{
    if (!start)
        return nullptr;
    if (start == m_root) {
        // Below the root, the index answers most lookups, and an ID that is also missing from
        // unindexedIds cannot be in the tree. The slow walk is left for bulk-added files and for
        // searches that start elsewhere.
        if (BFileInfor* indexed = FindIndexed(id))
            return indexed;
        if (!m_impl->unindexedIds.contains(id))
            return nullptr;
    }
    return findInTree(start, id);
}

BFileInfor* BFileManager::Find(BList<BFileInfor*>* list, uint64_t id)
{
    if (!list)
        return nullptr;
    for (BList<BFileInfor*>::Node* it = list->head; it; it = it->next)
        if (BFileInfor* found = findInTree(it->value, id))
            return found;
    return nullptr;
}

void BFileManager::SetPareNodeState(BFileInfor* node)
{
    // Works out each ancestor from its direct children: all checked gives checked, all unchecked
    // gives unchecked, and a mixture or one partly checked child gives partly.
    for (BFileInfor* ancestor = node ? node->parent : nullptr; ancestor; ancestor = ancestor->parent) {
        bool sawUnchecked = false;
        bool sawChecked = false;
        bool partly = false;
        for (BFileInfor* child = ancestor->child; child && !partly; child = child->brother) {
            sawUnchecked = sawUnchecked || child->checkState == BUITreeUnchecked;
            sawChecked = sawChecked || child->checkState == BUITreeChecked;
            partly = child->checkState == BUITreePartly || (sawUnchecked && sawChecked);
        }
        const BUITreeState state = partly ? BUITreePartly : (sawChecked ? BUITreeChecked : BUITreeUnchecked);
        // The ancestors further up depend on this state; if it did not change, neither do they.
        if (state == ancestor->checkState)
            break;
        ancestor->checkState = state;
    }
}

// ------------------------------------------------------- IBFileManager calls

BString BFileManager::GetFullFileName(void* id)
{
    BFileInfor* node = static_cast<BFileInfor*>(id);
    if (!node)
        return BString();
    std::vector<const BFileInfor*> chain;
    for (const BFileInfor* at = node; at; at = at->parent)
        chain.push_back(at);
    BString text;
    // The chain was collected from the node upwards, so it is read backwards: a root "Disk" with
    // "docs" and "a.txt" gives "Disk/docs/a.txt".
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (it != chain.rbegin())
            text.Append(u'/');
        text += (*it)->name;
    }
    return text;
}

BString BFileManager::GetShortFileName(void* id)
{
    BFileInfor* node = static_cast<BFileInfor*>(id);
    return node ? node->name : BString();
}

BString BFileManager::GetShowPath(void* id, bool forwardSlash)
{
    BFileInfor* node = static_cast<BFileInfor*>(id);
    if (!node)
        return BString();
    // Starts at the parent, so the node's own name is left out and the text ends in a separator,
    // as in "Disk\docs\". The root itself gives an empty text.
    std::vector<const BFileInfor*> ancestors;
    for (const BFileInfor* at = node->parent; at; at = at->parent)
        ancestors.push_back(at);
    BString text;
    for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
        text += (*it)->name;
        text.Append(forwardSlash ? u'/' : u'\\');
    }
    return text;
}

BString BFileManager::GetRecoveryPath(void* id, bool forwardSlash)
{
    BString path = GetShowPath(id, forwardSlash);
    const unsigned colon = path.IndexOf(u':');
    if (colon == BString::npos || colon == 0)
        return path;
    // Drops the first colon, which a folder name on disk could not contain: "C:\docs\" becomes
    // "C\docs\". Later colons stay.
    return path.Left(colon) + path.Mid(colon + 1, path.Length() - colon - 1);
}

unsigned long long BFileManager::GetFileSize(void* id)
{
    BFileInfor* node = static_cast<BFileInfor*>(id);
    return node ? node->size : 0;
}

namespace {

// A node's link as the tree walk hands it out: false at the end of the walk.
template <typename Link>
bool linkOf(void* id, Link BFileInfor::*link, void*& out)
{
    if (!id)
        return false;
    // At the end of a walk `out` is set to null along with the false result; with a null id it is
    // left untouched.
    out = static_cast<BFileInfor*>(id)->*link;
    return out != nullptr;
}

} // namespace

// Creates the tree on first use, so a walk can start before a file has been added.
bool BFileManager::GetRoot(void*& root)
{
    InitTree();
    root = m_root;
    return m_root != nullptr;
}

bool BFileManager::GetParentID(void* id, void*& out)
{
    return linkOf(id, &BFileInfor::parent, out);
}

bool BFileManager::GetChildID(void* id, void*& out)
{
    return linkOf(id, &BFileInfor::child, out);
}

bool BFileManager::GetBrotherID(void* id, void*& out)
{
    return linkOf(id, &BFileInfor::brother, out);
}

bool BFileManager::GetUITreeNodePointer(void* id, void*& out)
{
    return linkOf(id, &BFileInfor::uiNode, out);
}

bool BFileManager::SetUITreeNodePointer(void* id, void* value)
{
    if (!id)
        return false;
    static_cast<BFileInfor*>(id)->uiNode = value;
    return true;
}

bool BFileManager::GetUITreeNodeState(void* id, BUITreeState& state)
{
    if (!id)
        return false;
    state = static_cast<BFileInfor*>(id)->checkState;
    return true;
}

bool BFileManager::SetUITreeNodeState(void* id, BUITreeState state)
{
    if (!id)
        return false;
    static_cast<BFileInfor*>(id)->checkState = state;
    // From here on BCSelectFile has been given the node's address; the methods that free the tree
    // call its ForgetCatalogue first.
    BCSelectFile::AndFileID(id, state);
    return true;
}

bool BFileManager::syGetFileAttributes(void* id, unsigned int& attributes)
{
    if (!id)
        return false;
    attributes = static_cast<BFileInfor*>(id)->attributes;
    return true;
}

void BFileManager::SetFilter(void* id, bool filter)
{
    if (id)
        static_cast<BFileInfor*>(id)->filter = filter;
}

// A null id counts as filtered.
bool BFileManager::GetFilter(void* id) { return id ? static_cast<BFileInfor*>(id)->filter : true; }

bool BFileManager::GetFileTime(void* id, BString& created, BString& modified)
{
    BFileInfor* node = static_cast<BFileInfor*>(id);
    // False only when both times are missing; if one of them is set, both are turned into text.
    if (!node || (node->createdTime == 0 && node->modifiedTime == 0))
        return false;
    created = BCTime::GetTimeString(node->createdTime);
    modified = BCTime::GetTimeString(node->modifiedTime);
    return true;
}

// ------------------------------------------------------------------ reading
//
// Compressed data is read by 16-cluster compression units: a unit whose
// stored clusters are followed by a hole is expanded from LZNT1, a unit
// stored in full is read as it is, and a unit that is all hole reads as
// zeros, however the runs happen to split or merge the units.

bool BFileManager::ReadFile(void* id, unsigned long long offset, unsigned char* buffer, unsigned int length)
{
    BFileInfor* node = static_cast<BFileInfor*>(id);
    if (!node || !m_device || !node->runList || (!buffer && length))
        return false;
    const unsigned cs = m_device->GetClusterSize();
    if (!cs)
        return false;
    if (!length)
        return true;
    const BCRunList* first = node->runList;

    if (first->type == BRunListResident) {
        // Resident content may be read at any offset. With 700 bytes of content, offset 512 and
        // length 512, 188 bytes are copied and 324 are zeroed.
        const uint64_t contentLength = first->ResidentLength();
        const uint64_t available = offset < contentLength ? contentLength - offset : 0;
        const uint64_t copied = std::min<uint64_t>(available, length);
        if (copied)
            std::memcpy(buffer, first->ResidentData() + offset, copied);
        std::memset(buffer + copied, 0, length - copied);
        // The read succeeds when the content reaches as far as the file does inside the request:
        // here 700 bytes are needed and 700 are there. A request wholly past the file size
        // succeeds with zeros.
        const uint64_t needed = std::min<uint64_t>(node->size, saturatingAdd(offset, length));
        return needed <= offset || contentLength >= needed;
    }
    // Content in clusters is read by whole clusters only, so offset and length must be multiples
    // of the cluster size. The buffer is zeroed so that a failed call leaves no old data in it.
    if (first->type != BRunListNormal || offset % cs || length % cs || offset > UINT64_MAX - length) {
        std::memset(buffer, 0, length);
        return false;
    }

    const uint64_t fromVcn = offset / cs;
    const uint64_t toVcn = fromVcn + length / cs;
    const uint64_t sizeVcn = node->size / cs + (node->size % cs != 0);
    // The first cluster that may be missing without failing the read. With 4096-byte clusters and
    // a size of 10000, sizeVcn is 3; a request for clusters 2 to 5 needs just cluster 2, as the
    // rest lies past the end of the file.
    const uint64_t neededVcn = std::min(toVcn, std::max(fromVcn, sizeVcn));
    const bool compressed = node->attributes & BFileAttrCompressed;

    // Compressed data is mapped in whole units around the request.
    const uint64_t mapFrom = compressed ? fromVcn - fromVcn % kCompressionUnitClusters : fromVcn;
    // Together with mapFrom this widens the range to unit borders: a request for clusters [20, 40)
    // maps [16, 48), because a unit can be judged and expanded only as a whole.
    uint64_t mapTo = toVcn;
    if (compressed && toVcn % kCompressionUnitClusters)
        mapTo = saturatingAdd(toVcn, kCompressionUnitClusters - toVcn % kCompressionUnitClusters);

    std::vector<Segment> segments;
    uint64_t mappedEnd = 0;
    bool ok = mapClusters(first, mapFrom, mapTo, segments, mappedEnd);
    uint64_t coveredEnd = fromVcn;
    size_t cursor = 0;

    if (ok && !compressed) {
        // What lies beyond the mapped extents is not read but zeroed at the end; whether that is a
        // failure depends on neededVcn.
        coveredEnd = std::max(fromVcn, std::min(mappedEnd, toVcn));
        ok = copyClusters(m_device, cs, segments, cursor, fromVcn, coveredEnd, buffer);
        if (!ok)
            coveredEnd = fromVcn;
    } else if (ok) {
        const uint64_t unitClusters = kCompressionUnitClusters;
        const uint64_t unitBytes = unitClusters * cs;
        ByteBuffer stored;
        ByteBuffer expanded;
        // Takes the units in rising order, which lets the cursor move forward only, and stops at
        // the first failure or at the end of the mapping.
        for (uint64_t unit = mapFrom; ok && unit < toVcn && unit < mappedEnd; unit += unitClusters) {
            const uint64_t unitEnd = unit + unitClusters;
            const uint64_t lo = std::max(unit, fromVcn);
            const uint64_t hi = std::min(unitEnd, toVcn);
            // The place in the caller's buffer for the first requested cluster of this unit; the
            // first unit may begin before the request does.
            unsigned char* out = buffer + (lo - fromVcn) * cs;
            uint64_t storedClusters;
            bool holeFollows;
            while (cursor < segments.size() && segments[cursor].vcn + segments[cursor].count <= unit)
                ++cursor;
            classifyUnit(segments, cursor, unit, storedClusters, holeFollows);
            if (!holeFollows) {
                // Stored whole (not compressed) or cut short by the end of the extents.
                const uint64_t end = std::max(lo, std::min(hi, mappedEnd));
                size_t at = cursor;
                ok = copyClusters(m_device, cs, segments, at, lo, end, out);
                if (ok)
                    coveredEnd = end;
                // The extents ended inside this unit, so there is nothing to read in the units
                // after it.
                if (end < hi)
                    break;
                continue;
            }
            // The unit is all hole, so it reads as zeros and counts as covered.
            if (storedClusters == 0) {
                std::memset(out, 0, (hi - lo) * cs);
                coveredEnd = hi;
                continue;
            }
            // The decompressor takes 32-bit sizes. The two buffers are allocated at the first
            // compressed unit, so reading plain units costs no extra memory.
            if (unitBytes > UINT32_MAX || !stored.ensure(unitBytes) || !expanded.ensure(unitBytes)) {
                ok = false;
                break;
            }
            size_t at = cursor;
            // Reads the stored clusters from the unit's start even when a later part is wanted,
            // because expansion has to begin there. With 4096-byte clusters, 5 stored clusters are
            // 20480 bytes that expand into a unit of 65536.
            ok = copyClusters(m_device, cs, segments, at, unit, unit + storedClusters, stored.data.get()) &&
                 ntfs_decompress(expanded.data.get(), unsigned(unitBytes), stored.data.get(),
                                 unsigned(storedClusters * cs)) == 0;
            if (!ok)
                break;
            // Copies just the requested slice: for a request from cluster 20 in the unit at 16,
            // the first 4 clusters, 16384 bytes, are passed over.
            std::memcpy(out, expanded.data.get() + (lo - unit) * cs, (hi - lo) * cs);
            coveredEnd = hi;
        }
    }
    // What was not covered is zeroed, so the buffer holds no leftovers even when the result is
    // false.
    if (coveredEnd < toVcn)
        std::memset(buffer + (coveredEnd - fromVcn) * cs, 0, (toVcn - coveredEnd) * cs);
    return ok && coveredEnd >= neededVcn;
}

// ------------------------------------------------- resume merge, snapshots

bool BFileManager::IsCarvingCatalogue()
{
    // Decided by the device's shown name, without regard to case. Changing that name would switch
    // ResumeKey to its other form.
    return m_device && m_device->GetShowName().ICmp(BString(u"Deep")) == 0;
}

std::u16string BFileManager::ResumeKey(BFileInfor* node)
{
    if (!node)
        return {};
    // Here a file is known by its first cluster and extension: cluster 5000 with the name
    // "f001.JPG" gives "5000:.jpg", so a file that is renamed but starts at the same place still
    // matches. A name without a full stop is used whole.
    if (IsCarvingCatalogue() && node->runList && node->runList->type == BRunListNormal) {
        std::u16string key = decimal(node->runList->StartCluster());
        key += u':';
        const BString& name = node->name;
        const unsigned dot = name.LastIndexOf(u'.');
        for (unsigned i = dot == BString::npos ? 0 : dot; i < name.Length(); ++i) {
            const char16_t c = name[i];
            key += (c >= u'A' && c <= u'Z') ? char16_t(c - u'A' + u'a') : c;
        }
        return key;
    }
    // Elsewhere the key is made of ID, parent ID and exact name, such as "42:5:a.txt"; the colons
    // keep 4 and 25 apart from 42 and 5.
    std::u16string key = decimal(node->id);
    key += u':';
    key += decimal(node->parentId);
    key += u':';
    key.append(node->name.Buffer(), node->name.Length());
    return key;
}

void BFileManager::EnableResumeMerge()
{
    m_mergeEnabled = true;
    m_mergeMap.clear();
    std::vector<BFileInfor*> stack;
    if (m_root)
        stack.push_back(m_root);
    for (BList<BFileInfor*>::Node* it = m_waitingFolders.head; it; it = it->next)
        if (it->value)
            stack.push_back(it->value);
    for (BList<BFileInfor*>::Node* it = m_waitingFiles.head; it; it = it->next)
        if (it->value)
            stack.push_back(it->value);
    // From now on files can be hung under waiting folders, so the ID map of the waiting folders
    // alone no longer tells the whole story.
    if (m_waitingFolders.count)
        m_impl->waitingFoldersIndexed = true;

    std::unordered_set<BFileInfor*> seen;
    while (!stack.empty()) {
        BFileInfor* node = stack.back();
        stack.pop_back();
        // Visits each node once even if it is reached by two ways, and ends if the links form a
        // ring.
        if (!seen.insert(node).second)
            continue;
        RegisterFile(node, true);
        for (BFileInfor* child = node->child; child; child = child->brother)
            stack.push_back(child);
    }
}

// True means that the node was merged and freed, so the caller must drop it.
bool BFileManager::MergeResumedFile(BFileInfor* node)
{
    if (!m_mergeEnabled || !BFileInfor::IsFile(node))
        return false;
    const auto found = m_mergeMap.find(ResumeKey(node));
    if (found == m_mergeMap.end() || found->second == node)
        return false;
    // The known node keeps its address, its name and its place in the tree, so pointers held
    // elsewhere stay good; size, times, attributes and extents come from the new find.
    BFileInfor* known = found->second;
    {
        std::lock_guard lock(m_mutex);
        BCRunList::FreeAllNode(known->runList);
        known->size = node->size;
        known->attributes = node->attributes;
        // Found again: what the scan just read is what it holds.
        known->contentCheck = node->contentCheck;
        known->contentDigest = node->contentDigest;
        known->recordedByState = false;
        known->createdTime = node->createdTime;
        known->modifiedTime = node->modifiedTime;
        known->runList = node->runList;
        // The extents have moved to the known node and must not be freed with this one.
        node->runList = nullptr;
    }
    BFileInfor::FreeFileInfor(node);
    if (m_callback)
        m_callback->Callback(m_device, BCallbackFileFound, known);
    return true;
}

// The caller holds m_mutex. The copy carries what ReadFile needs, without name, parent or
// children, so it can be read after the lock is released. A failure gives an empty snapshot, not a
// partial one.
BReadSnapshot BFileManager::snapshotLocked(BFileInfor* source)
{
    if (source->owner != this)
        return {};
    BReadSnapshot copy(BFileInfor::MakeFileInfor());
    if (!copy)
        return {};
    copy->owner = this;
    copy->size = source->size;
    copy->id = source->id;
    copy->attributes = source->attributes;
    copy->contentCheck = source->contentCheck;
    copy->contentDigest = source->contentDigest;

    BCRunList** tail = &copy->runList;
    // A second pointer moving at half speed meets the first inside any loop.
    const BCRunList* slow = source->runList;
    unsigned visited = 0;
    for (const BCRunList* run = source->runList; run; run = run->next) {
        if (++visited > kMaxSnapshotRunNodes || !run->data)
            return {};
        // From the fourth node on, `slow` advances once for every two steps of `run`: when `run`
        // is at node 4, `slow` is at node 2. In a straight chain they never meet again.
        if (visited % 2 == 0 && visited >= 4) {
            slow = slow->next;
            if (slow == run)
                return {};
        }
        unsigned blockSize;
        if (run->type == BRunListNormal) {
            blockSize = 16;
        } else if (run->type == BRunListResident && run->ResidentLength() <= kMaxSnapshotResident) {
            // Two length bytes, the content and one spare byte: content of 700 bytes copies a
            // block of 703. The source block must be that large, which is how loadRunList makes
            // it.
            blockSize = run->ResidentLength() + 3u;
        } else {
            return {};
        }
        BCRunList* node = BCRunList::MakeRunList(run->type, (unsigned short)blockSize);
        if (!node)
            return {};
        std::memcpy(node->data, run->data, blockSize);
        *tail = node;
        tail = &node->next;
    }
    return copy;
}

// Has no means of telling a stale pointer, so the caller must know that the node still exists;
// otherwise use the form with a generation.
BReadSnapshot BFileManager::CreateReadSnapshot(void* id)
{
    if (!id)
        return {};
    std::lock_guard lock(m_mutex);
    return snapshotLocked(static_cast<BFileInfor*>(id));
}

BReadSnapshot BFileManager::CreateReadSnapshot(void* id, uint64_t generation)
{
    if (!id)
        return {};
    std::lock_guard lock(m_mutex);
    // Compared under the lock, because clearing the tree changes the generation under the same
    // lock before freeing nodes. A match therefore means that the tree the pointer came from is
    // still there.
    if (generation != m_generation.load(std::memory_order_relaxed))
        return {};
    return snapshotLocked(static_cast<BFileInfor*>(id));
}

// ------------------------------------------------------------ record form

namespace {

// Field order and widths are the saved form; Load reads them back in the same order, so a change
// here needs the same change there.
void saveNode(BCSerialize* s, BFileInfor* node)
{
    s->AppendString(node->name);
    s->Append(&node->size, 8);
    s->Append(&node->id, 8);
    s->Append(&node->parentId, 8);
    s->Append(&node->attributes, 4);
    s->Append(&node->createdTime, 8);
    s->Append(&node->modifiedTime, 8);
    size_t visited = 0;
    // Each extent is a type byte and its 16 data bytes, then the end byte follows: two extents
    // take 17 + 17 + 1 = 35 bytes.
    for (BCRunList* run = node->runList; run && run->data && visited < kMaxRunListWalk; run = run->next, ++visited) {
        unsigned char kind = run->type;
        if (run->type == BRunListNormal) {
            s->Append(&kind, 1);
            s->Append(run->data, 16);
            continue;
        }
        // Resident content is saved as type, length and content without the spare byte, and it
        // ends the list.
        if (run->type == BRunListResident) {
            uint16_t length = run->ResidentLength();
            s->Append(&kind, 1);
            s->Append(&length, 2);
            s->Append(run->data + 2, length);
        }
        break;
    }
    unsigned char end = kRunListEnd;
    s->Append(&end, 1);
}

// Reads a node's extents up to the end byte. False when the record is not
// one this form knows (the caller drops the node).
bool loadRunList(BCSerialize* s, BFileInfor* node)
{
    // Extents read before a failure stay on the node and are freed with it.
    BCRunList** tail = &node->runList;
    for (size_t count = 0; count <= kMaxRunListWalk; ++count) {
        unsigned char kind = 0;
        if (!s->Get(&kind, 1))
            return false;
        if (kind == kRunListEnd)
            return true;
        if (kind == BRunListNormal) {
            BCRunList* run = BCRunList::MakeRunList(BRunListNormal, 16);
            if (!run || !s->Get(run->data, 16)) {
                BCRunList::FreeNode(run);
                return false;
            }
            *tail = run;
            tail = &run->next;
        } else if (kind == BRunListResident) {
            uint16_t length = 0;
            // The limit keeps length + 3 within the unsigned short that MakeRunList takes.
            if (!s->Get(&length, 2) || length > kMaxSnapshotResident)
                return false;
            BCRunList* run = BCRunList::MakeRunList(BRunListResident, (unsigned short)(length + 3));
            if (!run)
                return false;
            std::memcpy(run->data, &length, 2);
            if (!s->Get(run->data + 2, length)) {
                BCRunList::FreeNode(run);
                return false;
            }
            // ReadFile judges a file by its first node, so resident content replaces extents read
            // before it instead of following them.
            BCRunList::FreeAllNode(node->runList);
            node->runList = run;
            tail = &run->next;
        } else {
            return false;
        }
    }
    // Reached when the list goes on past the limit without an end byte.
    return false;
}

} // namespace

bool BFileManager::Save(BCSerialize* serializer)
{
    if (!serializer)
        return false;
    bool result = serializer->BeginSave(kRecordHeader);
    serializer->Append(&m_rootId, 8);
    serializer->Append(&m_nodeCounter, 8);
    serializer->EndSave();

    // For a chain of siblings: the first node, then each following sibling
    // with its subtree, then the first node's subtree.
    struct Item {
        BFileInfor* node;
        bool chain; // true: write the whole chain starting here
    };
    // An explicit stack, so the depth of the tree does not matter. The root and the orphan folder
    // are written as nodes too; on load SetRootID has already made them, and FilterFile drops the
    // second copies by their ID.
    std::vector<Item> pending;
    if (m_root)
        pending.push_back({m_root, true});
    while (!pending.empty()) {
        const Item item = pending.back();
        pending.pop_back();
        if (!item.chain) {
            result = serializer->BeginSave(kRecordNode);
            saveNode(serializer, item.node);
            serializer->EndSave();
            continue;
        }
        // For brothers A and B with children C and D, the records come as A, B, D, C. A parent is
        // always written before its children, so that Load finds it in the index.
        std::vector<Item> order{{item.node, false}};
        for (BFileInfor* sibling = item.node->brother; sibling; sibling = sibling->brother) {
            order.push_back({sibling, false});
            if (sibling->child)
                order.push_back({sibling->child, true});
        }
        if (item.node->child)
            order.push_back({item.node->child, true});
        // Added in reverse, because the stack is taken from the back.
        pending.insert(pending.end(), order.rbegin(), order.rend());
    }
    result = serializer->BeginSave(kRecordEnd);
    serializer->EndSave();
    return result;
}

void BFileManager::Load(BCSerialize* serializer)
{
    if (!serializer)
        return;
    // The legacy serializer reports success but moves no byte; a record that
    // leaves the position where it was holds nothing and ends the load.
    long long before = serializer->pos();
    if (!serializer->BeginLoad(kRecordHeader))
        return;
    uint64_t rootId = 0;
    uint64_t counter = 0;
    const bool header = serializer->Get(&rootId, 8) && serializer->Get(&counter, 8);
    serializer->EndLoad();
    if (!header || serializer->pos() == before)
        return;
    // Makes the root and the orphan folder before the nodes arrive, so that nodes directly under
    // the root find their parent.
    SetRootID(rootId);

    for (;;) {
        before = serializer->pos();
        if (!serializer->BeginLoad(kRecordNode))
            break;
        BFileInfor* node = BFileInfor::MakeFileInfor();
        if (!node)
            break;
        const bool fields = serializer->GetString(node->name) && serializer->Get(&node->size, 8) &&
                            serializer->Get(&node->id, 8) && serializer->Get(&node->parentId, 8) &&
                            serializer->Get(&node->attributes, 4) && serializer->Get(&node->createdTime, 8) &&
                            serializer->Get(&node->modifiedTime, 8);
        const bool extents = fields && loadRunList(serializer, node);
        serializer->EndLoad();
        // Missing fields or an unmoved position end the load, as there is no sound place to go on
        // from.
        if (!fields || serializer->pos() == before) {
            BFileInfor::FreeFileInfor(node);
            break;
        }
        // Unknown extents cost just this node; the next record is still tried.
        if (!extents) {
            BFileInfor::FreeFileInfor(node);
            continue;
        }
        // AddFile takes over the node. BCAddNoCheck spares a search through the parent's children
        // for each record.
        AddFile(node, BCAddNoCheck);
        // A stop keeps the nodes loaded so far in the tree.
        if (m_callback && m_callback->IsStop())
            break;
    }
    serializer->BeginLoad(kRecordEnd);
    serializer->EndLoad();
}
