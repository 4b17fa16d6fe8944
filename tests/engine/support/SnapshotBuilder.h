#pragma once

// An encoder of engine scan snapshots written from the format description
// alone, so that tests can compare the engine's bytes with it and can make
// snapshots that break one rule at a time.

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
    uint64_t mask = 7;
    uint64_t checksum = 0;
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
        if (m_version == 2) {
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
            if (m_version == 2) {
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
    e.raw(s.magic.empty() ? (s.version == 2 ? "VEMSNAP2" : "VEMSNAP1") : s.magic);
    e.number(s.sourceSize);
    if (s.version == 2)
        e.number(s.mask);
    e.number(s.checksum);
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

// The source identity as the format describes it: three samples of at most
// 4 KiB at the start, middle and end, sector-aligned, FNV-1a folded.
inline uint64_t snapshotChecksum(const std::string& source, uint64_t mask, uint64_t sectorSize)
{
    const uint64_t length = source.size();
    const uint64_t n = std::min<uint64_t>(length, 4096);
    const uint64_t positions[3] = {0, (length - n) / 2, length - n};
    uint64_t hash = kSnapHashStart;
    for (int i = 0; i < 3; ++i) {
        if (!((mask >> i) & 1))
            continue;
        const uint64_t at = positions[i] / sectorSize * sectorSize;
        for (uint64_t k = 0; k < n; ++k) {
            hash ^= (unsigned char)source[at + k];
            hash *= 0x100000001B3ull;
        }
    }
    return hash ^ length;
}

} // namespace vemtra_test
