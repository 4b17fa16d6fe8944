/*
 * Supplies what the catalogue tests feed into BFileManager and use to watch it. FakeDevice answers
 * reads from a patterned buffer and can be told to fail at one offset, while RecordingCallback
 * keeps the files and progress reports it is sent. The builders allocate nodes and run lists with
 * the engine's own factories, and the tests hand finished nodes to the manager without freeing
 * them afterwards. The LZNT1 half splits input into 4096-byte blocks, compresses each by itself
 * and joins the chunks.
 */
#pragma once

// Test doubles for catalogue tests: an in-memory device, a recording callback,
// node builders and an LZNT1 compressor that produces real compressed units.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/BCDevice.h"
#include "engine/core/BCFileManager.h"
#include "engine/core/BICallback.h"
#include "support/NullDevice.h"

namespace vemtra_test {

// Byte b of the device holds a value that depends on its position, so any
// misplaced read shows.
inline unsigned char patternByte(uint64_t offset) { return (unsigned char)((offset * 131u) ^ (offset >> 9)); }

// Reads copy out of m_bytes, so a test can change the contents through Bytes between reads. Only
// the read counter is atomic; the buffer and the failure offset have no lock, so set them before
// other threads read.
class FakeDevice final : public NullDevice {
public:
    FakeDevice(const char* showName, unsigned clusterSize, uint64_t size = 1 << 22)
        : m_showName(showName), m_clusterSize(clusterSize), m_bytes(size)
    {
        for (uint64_t i = 0; i < size; ++i)
            m_bytes[i] = patternByte(i);
    }

    std::vector<unsigned char>& Bytes() { return m_bytes; }
    void FailReadsAt(uint64_t offset) { m_failAt = offset; }
    unsigned Reads() const { return m_reads.load(); }

    bool ReadEx(unsigned long long offset, void* buffer, unsigned int length) override
    {
        // Counted before the checks, so refused reads are included in Reads.
        ++m_reads;
        // Subtracting instead of adding keeps a huge offset or length from wrapping past the
        // check. A read that ends exactly at the device size passes.
        if (offset > m_bytes.size() || length > m_bytes.size() - offset)
            return false;
        // Fails when the marked byte lies inside the request: with m_failAt 1000, 512 bytes at 512
        // fail because they reach byte 1023, but 488 bytes at 512 end at 999 and pass.
        if (m_failAt >= offset && m_failAt < offset + length)
            return false;
        std::memcpy(buffer, m_bytes.data() + offset, length);
        return true;
    }
    bool Read(unsigned long long offset, void* buffer, unsigned int length, bool) override
    {
        return ReadEx(offset, buffer, length);
    }
    unsigned int GetClusterSize() override { return m_clusterSize; }
    BString GetShowName() override { return m_showName; }
    void SetShowName(BString name) override { m_showName = name; }
    BDeviceType GetType() override { return BDeviceImageVolume; }
    unsigned long long GetSize() override { return m_bytes.size(); }
    BFileSystemType GetFileSystemType() override { return BFsNTFS; }

private:
    BString m_showName;
    unsigned m_clusterSize;
    std::vector<unsigned char> m_bytes;
    // The largest offset means no failure is set, as the bounds check already rejects a read that
    // could reach it.
    uint64_t m_failAt = ~0ull;
    std::atomic<unsigned> m_reads{0};
};

struct ProgressEvent {
    uint64_t done;
    uint64_t total;
    BCallbackProgressType type;
    bool operator==(const ProgressEvent&) const = default;
};

class RecordingCallback final : public BICallback {
public:
    int Callback(IBDevice*, BCallbackType type, void* data) override
    {
        if (type == BCallbackFileFound)
            found.push_back(static_cast<BFileInfor*>(data));
        else if (type == BCallbackScanProgress) {
            const auto* p = static_cast<const BScanProgress*>(data);
            progress.push_back({p->done, p->total, p->type});
        }
        return 0;
    }
    bool IsStop() override { return stop; }
    bool Filter(void* node) override
    {
        // True means the node is refused, and an empty rejectName refuses nothing.
        return !rejectName.empty() && static_cast<BFileInfor*>(node)->name == BString(rejectName.c_str());
    }
    bool IsPause() override { return false; }

    // Holds the pointers themselves, so an entry is usable only while its node is alive.
    std::vector<BFileInfor*> found;
    std::vector<ProgressEvent> progress;
    std::string rejectName;
    bool stop = false;
};

struct Extent {
    uint64_t start;
    uint64_t count;
};

// Links the runs in the given order through a pointer to the last next field, so the first run
// needs no special case. An empty list gives null.
inline BCRunList* makeRunList(const std::vector<Extent>& extents)
{
    BCRunList* first = nullptr;
    BCRunList** tail = &first;
    for (const Extent& e : extents) {
        BCRunList* run = BCRunList::MakeRunList(BRunListNormal, 16);
        run->SetExtent(e.start, e.count);
        *tail = run;
        tail = &run->next;
    }
    return first;
}

inline BCRunList* makeRunList(std::initializer_list<Extent> extents)
{
    return makeRunList(std::vector<Extent>(extents));
}

// The layout is a 16-bit length, the content and one spare byte: hello takes 8 bytes, with 5 in
// the first two and the text from byte 2. The content size plus 3 has to fit in 16 bits.
inline BCRunList* makeResident(const std::string& content)
{
    BCRunList* run = BCRunList::MakeRunList(BRunListResident, (unsigned short)(content.size() + 3));
    const uint16_t length = (uint16_t)content.size();
    std::memcpy(run->data, &length, 2);
    std::memcpy(run->data + 2, content.data(), content.size());
    return run;
}

inline BFileInfor* makeFolder(uint64_t id, uint64_t parentId, const char* name)
{
    BFileInfor* node = BFileInfor::MakeFileInfor();
    node->id = id;
    node->parentId = parentId;
    node->name = BString(name);
    node->attributes = BFileAttrFolder;
    return node;
}

// Without an extents argument the file gets one cluster at 100. An explicit empty list leaves
// runList null, for callers that attach their own.
inline BFileInfor* makeFile(uint64_t id, uint64_t parentId, const char* name, uint64_t size,
                            std::initializer_list<Extent> extents = {{100, 1}}, uint32_t attributes = BFileAttrFile)
{
    BFileInfor* node = BFileInfor::MakeFileInfor();
    node->id = id;
    node->parentId = parentId;
    node->name = BString(name);
    node->size = size;
    node->attributes = attributes;
    node->runList = extents.size() ? makeRunList(extents) : nullptr;
    return node;
}

// Takes a snapshot of the brother chain in tree order; a null parent gives an empty result.
inline std::vector<BFileInfor*> children(BFileInfor* parent)
{
    std::vector<BFileInfor*> out;
    for (BFileInfor* child = parent ? parent->child : nullptr; child; child = child->brother)
        out.push_back(child);
    return out;
}

inline std::vector<std::string> childNames(BFileInfor* parent)
{
    std::vector<std::string> out;
    for (BFileInfor* child : children(parent))
        out.push_back(BString(child->name).ToStr());
    return out;
}

inline std::string text(BString value) { return value.ToStr(); }

inline std::vector<unsigned char> concat(std::initializer_list<std::vector<unsigned char>> parts)
{
    std::vector<unsigned char> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// ----- LZNT1 compression, written to make test data only.

inline void lzntTokenSplit(unsigned position, unsigned& lengthMask, unsigned& offsetShift)
{
    // Up to position 16 a token has 12 length bits and 4 offset bits. Each doubling after that
    // moves one bit from length to offset: position 17 gives mask 0x07FF and shift 11, position 33
    // gives 0x03FF and 10. The position must be at least 1, because 0 would wrap in the
    // subtraction.
    lengthMask = 0x0FFF;
    offsetShift = 12;
    for (unsigned i = position - 1; i >= 0x10; i >>= 1) {
        lengthMask >>= 1;
        --offsetShift;
    }
}

// One 4,096-byte (or shorter, final) block as a compressed chunk, or as a
// stored chunk when compression does not pay.
inline std::vector<unsigned char> lzntChunk(const unsigned char* block, unsigned size)
{
    std::vector<unsigned char> data;
    unsigned pos = 0;
    while (pos < size) {
        // The flag byte precedes up to eight items but is known only after them, so its index is
        // kept; a pointer could dangle once the vector grows.
        const size_t flagAt = data.size();
        data.push_back(0);
        for (int bit = 0; bit < 8 && pos < size; ++bit) {
            unsigned bestLength = 0;
            unsigned bestOffset = 0;
            if (pos > 0) {
                unsigned lengthMask, offsetShift;
                lzntTokenSplit(pos, lengthMask, offsetShift);
                const unsigned maxOffset = std::min(pos, 1u << (16 - offsetShift));
                const unsigned maxLength = std::min(lengthMask + 3, size - pos);
                // Near offsets are tried first and only a longer match replaces the best one, so
                // ties keep the smallest offset. The source may run into the bytes being encoded,
                // which lets offset 1 cover a run of one value.
                for (unsigned offset = 1; offset <= maxOffset; ++offset) {
                    unsigned length = 0;
                    while (length < maxLength && block[pos + length] == block[pos + length - offset])
                        ++length;
                    if (length > bestLength) {
                        bestLength = length;
                        bestOffset = offset;
                    }
                }
            }
            // The length is stored minus 3, so shorter matches stay literals. After abc, a further
            // abcabc gives offset 3 and length 6: token 0x2003, written low byte first.
            if (bestLength >= 3) {
                unsigned lengthMask, offsetShift;
                lzntTokenSplit(pos, lengthMask, offsetShift);
                const uint16_t token = uint16_t(((bestOffset - 1) << offsetShift) | (bestLength - 3));
                data[flagAt] |= (unsigned char)(1u << bit);
                data.push_back((unsigned char)(token & 0xFF));
                data.push_back((unsigned char)(token >> 8));
                pos += bestLength;
            } else {
                data.push_back(block[pos++]);
            }
        }
    }
    // Only a full block may be stored, since that form copies 4096 bytes. For 4096 zero bytes the
    // data is a flag byte, one literal and one token, 4 bytes in all, so the header is 0xB003.
    const bool stored = data.size() >= 4096 && size == 4096;
    const uint16_t header = stored ? uint16_t(0x3FFF) : uint16_t(0x8000 | 0x3000 | (data.size() - 1));
    std::vector<unsigned char> chunk;
    chunk.reserve(2 + (stored ? 4096 : data.size()));
    chunk.push_back((unsigned char)(header & 0xFF));
    chunk.push_back((unsigned char)(header >> 8));
    if (stored)
        chunk.insert(chunk.end(), block, block + 4096);
    else
        chunk.insert(chunk.end(), data.begin(), data.end());
    return chunk;
}

inline std::vector<unsigned char> lzntCompress(const std::vector<unsigned char>& input)
{
    std::vector<unsigned char> out;
    // Each block is compressed alone, so no match reaches back into the previous one. Empty input
    // gives empty output, and no end marker is added.
    for (size_t at = 0; at < input.size(); at += 4096) {
        const unsigned size = unsigned(std::min<size_t>(4096, input.size() - at));
        const std::vector<unsigned char> chunk = lzntChunk(input.data() + at, size);
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    return out;
}

} // namespace vemtra_test
