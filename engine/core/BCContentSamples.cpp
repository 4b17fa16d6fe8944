#include "engine/core/BCContentSamples.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/BCDevice.h"
#include "engine/core/BCFileManager.h"

namespace {

constexpr uint64_t kDigestStart = 0x56454D5452413134ull;
constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;

uint64_t roundUp(uint64_t value, uint64_t unit) { return (value + unit - 1) / unit * unit; }

// Eight bytes a step: the digest is taken of every byte of small files, so it
// must cost far less than reading them.
class SampleHash {
public:
    void fold(const unsigned char* bytes, size_t count)
    {
        size_t i = 0;
        for (; i + 8 <= count; i += 8) {
            uint64_t word;
            std::memcpy(&word, bytes + i, 8);
            mix(word);
        }
        uint64_t tail = 0;
        for (size_t shift = 0; i < count; ++i, shift += 8)
            tail |= uint64_t(bytes[i]) << shift;
        mix(tail ^ (uint64_t(count & 7) << 56));
    }
    void fold(uint64_t value) { mix(value); }
    uint64_t value() const { return m_hash ? m_hash : 1; }

private:
    void mix(uint64_t word)
    {
        m_hash = (m_hash ^ word) * kMultiplier;
        m_hash ^= m_hash >> 29;
    }
    uint64_t m_hash = kDigestStart;
};

// Reads the file bytes [offset, offset + length) and folds those below the
// file's size; catalogue reads take whole clusters.
bool foldRange(BFileManager* catalogue, BFileInfor* node, uint64_t cluster, uint64_t offset, uint64_t length,
               std::vector<unsigned char>& buffer, SampleHash& digest)
{
    const uint64_t read = roundUp(length, cluster);
    if (buffer.size() < read)
        buffer.resize(size_t(read));
    if (!catalogue->ReadFile(node, offset, buffer.data(), unsigned(read)))
        return false;
    digest.fold(buffer.data(), size_t(std::min(length, node->size - offset)));
    return true;
}

} // namespace

uint64_t BCContentSamples::Digest(BFileManager* catalogue, BFileInfor* node)
{
    IBDevice* device = catalogue ? catalogue->GetDevice() : nullptr;
    const uint64_t cluster = device ? device->GetClusterSize() : 0;
    if (!node || !cluster || node->size == 0 || !node->runList || node->runList->type != BRunListNormal)
        return 0;
    const uint64_t size = node->size;
    SampleHash digest;
    digest.fold(size);
    if (size <= kWholeFileLimit)
        return foldRange(catalogue, node, cluster, 0, size, m_buffer, digest) ? digest.value() : 0;

    // Blocks and their spacing in whole clusters, so that every read starts
    // on a cluster; the last block ends where the file's last cluster does.
    const uint64_t block = roundUp(kBlockBytes, cluster);
    const uint64_t spacing = std::max(block, roundUp(kSpacing, cluster));
    for (uint64_t offset = 0; offset < size; offset += spacing)
        if (!foldRange(catalogue, node, cluster, offset, std::min(block, size - offset), m_buffer, digest))
            return 0;
    const uint64_t end = roundUp(size, cluster);
    const uint64_t last = end > block ? end - block : 0;
    if (!foldRange(catalogue, node, cluster, last, size - last, m_buffer, digest))
        return 0;
    return digest.value();
}
