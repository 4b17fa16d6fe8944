#pragma once

// An encoder of engine scan snapshots written from the format description
// alone, so that tests can compare the engine's bytes with it and can make
// snapshots that break one rule at a time.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace vemtra_test {

constexpr uint64_t kSnapNone = ~0ull;
constexpr uint64_t kSnapTrailer = 0x31444E4550414E53ull;
constexpr uint64_t kSnapHashStart = 0x56454D5452413131ull;

struct SnapExtent {
    uint64_t kind = 1;
    uint64_t startCluster = 0; // kind 1
    uint64_t clusterCount = 0; // kind 1
    std::string data;          // kind 2
    int64_t lengthOverride = -1;
};

struct SnapNode {
    uint64_t parent = kSnapNone;
    std::u16string name;
    uint64_t size = 0;
    uint64_t id = 0;
    uint64_t parentId = 0;
    uint64_t attributes = 0x80;
    uint64_t created = 0;
    uint64_t modified = 0;
    uint64_t contentCheck = 0;  // version 3 on
    uint64_t contentDigest = 0; // version 4 on
    std::vector<SnapExtent> extents;
};

struct SnapDevice {
    uint64_t parent = kSnapNone;
    uint64_t size = 0, start = 0, end = 0, firstClusterOffset = 0;
    uint64_t clusterSize = 512, sectorSize = 512, reserved1 = 0, reserved2 = 0, fileSystemType = 0;
    std::u16string showName, label;
    uint64_t orphan = kSnapNone;
    std::vector<SnapNode> nodes;
    int64_t nodeCountOverride = -1;
};

struct Snapshot {
    int version = 2;
    std::string magic; // empty: the version's own
    uint64_t sourceSize = 0;
    uint64_t mediumSize = 0; // version 4 on
    uint64_t mask = 7;
    uint64_t checksum = 0;
    uint64_t dataChecksum = 0; // version 3
    std::vector<SnapDevice> devices;
    int64_t deviceCountOverride = -1;
    uint64_t trailer = kSnapTrailer;
    std::string tail;
};

inline void putVarint(std::string& out, uint64_t value)
{
    do {
        unsigned char b = value & 0x7F;
        value >>= 7;
        if (value)
            b |= 0x80;
        out.push_back(char(b));
    } while (value);
}

class SnapshotEncoder {
public:
    explicit SnapshotEncoder(int version) : m_version(version) {}

    void number(uint64_t value)
    {
        if (m_version >= 2) {
            putVarint(m_out, value);
            return;
        }
        for (int i = 0; i < 8; ++i)
            m_out.push_back(char(value >> (8 * i)));
    }
    void string(const std::u16string& text)
    {
        number(text.size());
        for (char16_t unit : text) {
            if (m_version >= 2) {
                m_out.push_back(char(unit & 0xFF));
                m_out.push_back(char(unit >> 8));
            } else {
                number(unit);
            }
        }
    }
    void raw(const std::string& bytes) { m_out += bytes; }
    std::string& out() { return m_out; }

private:
    int m_version;
    std::string m_out;
};

inline std::string encodeSnapshot(const Snapshot& s)
{
    SnapshotEncoder e(s.version);
    e.raw(s.magic.empty() ? "VEMSNAP" + std::to_string(s.version) : s.magic);
    e.number(s.sourceSize);
    if (s.version >= 4)
        e.number(s.mediumSize);
    if (s.version >= 2)
        e.number(s.mask);
    e.number(s.checksum);
    if (s.version >= 3)
        e.number(s.dataChecksum);
    e.number(s.deviceCountOverride >= 0 ? uint64_t(s.deviceCountOverride) : s.devices.size());
    for (const SnapDevice& d : s.devices) {
        e.number(d.parent);
        for (uint64_t v : {d.size, d.start, d.end, d.firstClusterOffset, d.clusterSize, d.sectorSize, d.reserved1,
                           d.reserved2, d.fileSystemType})
            e.number(v);
        e.string(d.showName);
        e.string(d.label);
        e.number(d.nodeCountOverride >= 0 ? uint64_t(d.nodeCountOverride) : d.nodes.size());
        e.number(d.orphan);
        for (const SnapNode& n : d.nodes) {
            e.number(n.parent);
            e.string(n.name);
            for (uint64_t v : {n.size, n.id, n.parentId, n.attributes, n.created, n.modified})
                e.number(v);
            if (s.version >= 3)
                e.number(n.contentCheck);
            if (s.version >= 4)
                e.number(n.contentDigest);
            for (const SnapExtent& x : n.extents) {
                e.number(x.kind);
                if (x.kind == 2) {
                    e.number(x.lengthOverride >= 0 ? uint64_t(x.lengthOverride) : x.data.size());
                    e.raw(x.data);
                } else {
                    e.number(x.startCluster);
                    e.number(x.clusterCount);
                }
            }
            e.number(239);
        }
    }
    e.number(s.trailer);
    e.raw(s.tail);
    return e.out();
}

inline void fnvFold(uint64_t& hash, const std::string& bytes)
{
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 0x100000001B3ull;
    }
}

// Where sample i of a source of `length` bytes begins: the identity's three
// at the start, middle and end, then (version 3) 29 more at k/30 of the way,
// k = 1..29.
inline uint64_t samplePosition(unsigned i, uint64_t length)
{
    const uint64_t span = length - std::min<uint64_t>(length, 4096);
    if (i < 3)
        return i == 0 ? 0 : i == 1 ? span / 2 : span;
    return uint64_t((unsigned __int128)span * (i - 2) / 30);
}

// The FNV-1a fold of the samples [first, last) the mask names, each of at
// most 4 KiB, sector-aligned, followed by the length as the format describes.
inline uint64_t sampledChecksum(const std::string& source, uint64_t mask, uint64_t sectorSize, unsigned first,
                                unsigned last)
{
    const uint64_t length = source.size();
    const uint64_t n = std::min<uint64_t>(length, 4096);
    uint64_t hash = kSnapHashStart;
    for (unsigned i = first; i < last; ++i)
        if ((mask >> i) & 1)
            fnvFold(hash, source.substr(samplePosition(i, length) / sectorSize * sectorSize, n));
    return hash ^ length;
}

// The source identity: the three samples at the start, middle and end.
inline uint64_t snapshotChecksum(const std::string& source, uint64_t mask, uint64_t sectorSize)
{
    return sampledChecksum(source, mask, sectorSize, 0, 3);
}

// Version 3: the data area's 29 samples.
inline uint64_t snapshotDataChecksum(const std::string& source, uint64_t mask, uint64_t sectorSize)
{
    return sampledChecksum(source, mask, sectorSize, 3, 32);
}

// Version 3: the check of a file's content, its size (8 bytes little-endian)
// and its first and last 4 KiB folded, the 64 bits folded to 32; 0 is 1.
inline uint64_t contentCheckOf(const std::string& content)
{
    uint64_t hash = kSnapHashStart;
    std::string size(8, '\0');
    for (int i = 0; i < 8; ++i)
        size[i] = char(uint64_t(content.size()) >> (8 * i));
    fnvFold(hash, size);
    const size_t n = std::min<size_t>(content.size(), 4096);
    fnvFold(hash, content.substr(0, n));
    fnvFold(hash, content.substr(content.size() - n));
    const uint32_t check = uint32_t(hash ^ (hash >> 32));
    return check ? check : 1;
}

// Version 4: the digest of a file's content. Eight bytes at a time (little-
// endian words), each mixed in as h = ((h ^ w) * 0x9E3779B97F4A7C15), then
// h ^= h >> 29; a piece's last 0 to 7 bytes make one more word, its count in
// the top byte. First the size as one word; then the whole content up to
// 1 MiB, else 4 KiB blocks (whole clusters) every 64 KiB from the start and
// the block that ends with the file's last cluster, each cut at the file's
// end; 0 is 1.
inline uint64_t contentDigestOf(const std::string& content, uint64_t cluster = 512)
{
    uint64_t hash = 0x56454D5452413134ull;
    auto mix = [&hash](uint64_t word) {
        hash = (hash ^ word) * 0x9E3779B97F4A7C15ull;
        hash ^= hash >> 29;
    };
    auto fold = [&mix](const std::string& piece) {
        size_t i = 0;
        for (; i + 8 <= piece.size(); i += 8) {
            uint64_t word = 0;
            for (int b = 0; b < 8; ++b)
                word |= uint64_t((unsigned char)piece[i + b]) << (8 * b);
            mix(word);
        }
        uint64_t tail = 0;
        for (int b = 0; i < piece.size(); ++i, ++b)
            tail |= uint64_t((unsigned char)piece[i]) << (8 * b);
        mix(tail ^ (uint64_t(piece.size() & 7) << 56));
    };
    const uint64_t size = content.size();
    mix(size);
    if (size <= (1u << 20)) {
        fold(content);
    } else {
        auto whole = [cluster](uint64_t bytes) { return (bytes + cluster - 1) / cluster * cluster; };
        const uint64_t block = whole(4096);
        const uint64_t spacing = std::max(block, whole(65536));
        for (uint64_t at = 0; at < size; at += spacing)
            fold(content.substr(at, std::min(block, size - at)));
        const uint64_t last = whole(size) > block ? whole(size) - block : 0;
        fold(content.substr(last));
    }
    return hash ? hash : 1;
}

} // namespace vemtra_test
