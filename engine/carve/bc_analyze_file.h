#pragma once

#include <cstdint>

#include "engine/core/BCList.h"
#include "engine/core/BCString.h"
#include "engine/carve/bc_analyze_buffer.h"

class IBDevice;
class BCDevice;
class BICallback;
class BFileManager;

// A file start recognised by a carver: kept pending until the next head tells
// where the file ends, and exchanged between carvers so that one carver's head
// can end another carver's file.
struct BCommonFileHead {
    uint32_t kind = 0; // 0 generic, 1 BMP, 2 JPEG, 3 DOC, 4 XLS
    BString extension;
    unsigned long long folderId = 0;
    unsigned long long maxSize = 0;
    unsigned long long minSize = 0;
    unsigned long long offset = 0; // byte offset of the head on the carver device
};

// One carver of the signature-carving parser. No virtual destructor: carvers
// end through Release(). Offsets are bytes on the carver's device. Owned and
// called by sy_CAnalyzeFile on the deep scan's thread only.
class IAnalyzeFile {
public:
    // The earliest offset a resumed scan may restart from without losing a
    // file this carver still holds open; `offset` when it holds none.
    virtual unsigned long long SafeRestartOffset(unsigned long long offset) { return offset; }
    // Looks for file starts in the chunk at `offset`, skipping sectors other
    // parsers claimed, and claims each head's sector; appends a copy of each
    // head to `heads` (shared by all carvers of the chunk). May file open
    // files when too many are pending.
    virtual void AnalyzeHead(unsigned long long offset, BCIAnalyzeBuffer* buffer, BList<BCommonFileHead>& heads) = 0;
    // Every head of the chunk, sorted by offset: ends (files) the open files
    // that a later head lies beyond the minimum size from.
    virtual void FoundFileHead(BList<BCommonFileHead>& heads) = 0;
    // The scan's end: ends the open files at the next head known on the
    // device; without `flush`, one with no next head gets half its type's
    // largest size and nothing stays open.
    virtual void AnalyzeFinish(bool flush) = 0;
    // Frees the carver.
    virtual void Release() = 0;
    // Drops the open files without filing them (a stop).
    virtual void Clear() = 0;

protected:
    ~IAnalyzeFile() = default;
};

// The deep scan's signature carver: offers every chunk to the type-specific
// carvers and then to the generic one, and lets every head found in a chunk
// end the files the carvers still hold open.
class sy_CAnalyzeFile final : public BCIAnalyze {
public:
    sy_CAnalyzeFile(IBDevice* device, BICallback* callback);
    sy_CAnalyzeFile(const sy_CAnalyzeFile&) = delete;
    sy_CAnalyzeFile& operator=(const sy_CAnalyzeFile&) = delete;

    void InitParser(BList<BString>* names);
    void AddAnalyze(BString& name);
    static void GetScanExName(BList<BString>& list);

    bool Analyze(unsigned long long offset, BCIAnalyzeBuffer* buffer) override;
    bool AnalyzeFinish(bool flush) override;
    void Release() override;
    void Clear() override;
    unsigned long long SafeRestartOffset(unsigned long long offset);
    void ClearParser();

private:
    ~sy_CAnalyzeFile();

    BCDevice* m_device;
    BICallback* m_callback;
    BFileManager* m_fileManager = nullptr;
    BList<IAnalyzeFile*> m_carvers;
    unsigned long long m_rootId = 0;
};

// Rules shared by the carvers, kept in one place so that every carver bounds
// and records its files the same way.
namespace carving {

// Bytes of a carved file that starts at `start` and is followed by the next
// head at `end`: never more than the type's maximum, never past the device.
unsigned long long BoundedSize(unsigned long long start, unsigned long long end, unsigned long long maxSize,
                               unsigned long long deviceSize);

// What every type-specific carver knows of its device and type.
struct CarverSite {
    CarverSite(BCDevice* device, unsigned long long folderId, const char* type);

    BCommonFileHead MakeHead(uint32_t kind, const char* extension, unsigned long long offset) const;
    // `end`, moved back so the file keeps within the maximum size and the device.
    unsigned long long BoundEnd(unsigned long long start, unsigned long long end) const;
    // Adds the file that starts at `start` and may run to `end` (bounded as
    // by BoundEnd), ending where its own structure says.
    void AddFile(const char* extension, unsigned long long start, unsigned long long end) const;
    // Adds the file from `start` to `end` (bounded as by BoundEnd), whose end is already known.
    void AddFile(const char* extension, unsigned long long start, unsigned long long end, bool partial) const;

    BCDevice* device;
    unsigned long long folderId;
    BFileManager* fileManager = nullptr;
    uint32_t sectorSize = 0;
    unsigned long long deviceSize = 0;
    uint32_t minSize = 0;
    uint32_t maxSize = 0;
};

// Adds a carved file to the carver device's catalogue: named "<ID>.<extension>",
// one extent of whole sectors from the head.
void AddCarvedFile(BFileManager* catalogue, unsigned long long folderId, const BString& extension,
                   unsigned long long start, unsigned long long size, unsigned sectorSize, bool partial = false);

// Adds the carved file of `extension` that starts at `start`, ending where its
// structure, read from `device` no further than `limit`, says; at `limit`,
// marked partial, when its structure breaks off or gives no end.
void AddWalkedFile(BCDevice* device, unsigned long long folderId, const BString& extension, unsigned long long start,
                   unsigned long long limit);

// The folder of `name` below the catalogue root, when a resumed scan already
// made it; 0 otherwise.
unsigned long long FindResumedFolder(BCDevice* device, const BString& name);

// Adds a folder node below `parent`.
void AddFolder(BFileManager* catalogue, unsigned long long id, unsigned long long parent, const BString& name);

// The per-sector claimed map of a chunk.
const unsigned char* ScanMap(BCIAnalyzeBuffer* buffer);

// A carver's list of heads whose end is not known yet, with the closing rules
// every carver follows. Files are written through the owner's AddFile(head, end).
class PendingHeads {
public:
    PendingHeads() = default;
    PendingHeads(const PendingHeads&) = delete;
    PendingHeads& operator=(const PendingHeads&) = delete;

    void Clear() { m_heads.Clear(); }
    unsigned long long Earliest(unsigned long long offset) const;

    // Keeps `head` pending, registers it in the scan-wide head index, flushes
    // when more than 20 are pending and hands a copy to the shared list.
    template <typename AddFile>
    void Push(const BCommonFileHead& head, BList<BCommonFileHead>& shared, AddFile&& add);

    // Ends every pending head that a later head of the chunk lies beyond the
    // minimum size from; `heads` is sorted by offset.
    template <typename AddFile>
    void CloseByHeads(BList<BCommonFileHead>& heads, AddFile&& add);

    // Ends pending heads at the next head known anywhere on the device. With
    // `flush` it stops at the first head that has none and keeps the newest
    // open; without it such a head gets half its type's maximum size and the
    // list ends empty.
    template <typename AddFile>
    void CloseByNextHead(bool flush, AddFile&& add);

private:
    bool NextHead(unsigned long long offset, unsigned long long& next) const;
    void RegisterHead(unsigned long long offset) const;

    BList<BCommonFileHead> m_heads;
};

constexpr unsigned kMaxPendingHeads = 20;

template <typename AddFile>
void PendingHeads::Push(const BCommonFileHead& head, BList<BCommonFileHead>& shared, AddFile&& add)
{
    m_heads.Append(head);
    RegisterHead(head.offset);
    if (m_heads.count > kMaxPendingHeads)
        CloseByNextHead(true, add);
    shared.Append(head);
}

template <typename AddFile>
void PendingHeads::CloseByHeads(BList<BCommonFileHead>& heads, AddFile&& add)
{
    for (unsigned h = 0; h < heads.count && m_heads.count; ++h) {
        const unsigned long long next = heads.GetAt(h).offset;
        for (unsigned i = 0; i < m_heads.count;) {
            const BCommonFileHead& open = m_heads.GetAt(i);
            if (open.offset < next && next - open.offset > open.minSize) {
                add(open, next);
                m_heads.RemoveAt(i);
            } else {
                ++i;
            }
        }
    }
}

template <typename AddFile>
void PendingHeads::CloseByNextHead(bool flush, AddFile&& add)
{
    // A flush comes from the newest head's Push: carvers that ran earlier on
    // this chunk have registered heads beyond it, while this carver's own
    // next head is not found yet, so the newest stays open.
    const unsigned closable = flush && m_heads.count ? m_heads.count - 1 : m_heads.count;
    unsigned done = 0;
    for (; done < closable; ++done) {
        const BCommonFileHead& open = m_heads.GetAt(done);
        unsigned long long next = 0;
        if (NextHead(open.offset, next)) {
            add(open, next);
        } else if (flush) {
            break;
        } else {
            add(open, open.offset + open.maxSize / 2);
        }
    }
    if (!flush) {
        m_heads.Clear();
        return;
    }
    for (unsigned i = 0; i < done; ++i)
        m_heads.RemoveAt(0);
}

} // namespace carving
