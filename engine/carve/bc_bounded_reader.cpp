/*
 * Serves single bytes, byte runs and searches from one cached block, so a walk over a device does
 * not cost a read per byte. Byte, Bytes and both searches reach the data through Load, which moves
 * the block to the offset asked for and refuses one at or past the limit. The block is shared
 * state: a call may replace what an earlier one loaded.
 */
#include "engine/carve/bc_bounded_reader.h"

#include <algorithm>
#include <cstring>

#include "engine/core/BCDevice.h"

namespace {

// Reads start small, since most carved files are, and grow while the walk
// reads on; a jump (past a box's payload, say) starts small again.
constexpr unsigned kFirstBlock = 16 * 1024;
constexpr unsigned kLargestBlock = 1024 * 1024;

} // namespace

BoundedReader::BoundedReader(Source source, unsigned long long limit) : m_source(std::move(source)), m_limit(limit) {}

// The device is only borrowed and must outlive the reader; a null one makes reads fail.
BoundedReader::BoundedReader(BCDevice* device, unsigned long long limit)
    : BoundedReader(
          [device](unsigned long long offset, unsigned char* out, unsigned length) {
              return device && device->Read(offset, out, length, true);
          },
          limit)
{
}

bool BoundedReader::Load(unsigned long long at)
{
    if (at >= m_limit)
        return false;
    if (at >= m_blockStart && at - m_blockStart < m_block.size())
        return true;
    // A load that starts right where the block ends doubles the size: from 0 the blocks are 16 KiB
    // at 0, 32 KiB at 16384, 64 KiB at 49152.
    const bool onward = !m_block.empty() && at == m_blockStart + m_block.size();
    m_nextBlock = onward ? std::min(m_nextBlock * 2, kLargestBlock) : kFirstBlock;
    const unsigned length = unsigned(std::min<unsigned long long>(m_nextBlock, m_limit - at));
    m_block.assign(length, 0);
    m_blockStart = at;
    if (!m_source(at, m_block.data(), length)) {
        // Emptied so that the next Load reads again instead of serving the zero fill.
        m_block.clear();
        return false;
    }
    return true;
}

bool BoundedReader::Byte(unsigned long long at, unsigned char& byte)
{
    if (!Load(at))
        return false;
    byte = m_block[at - m_blockStart];
    return true;
}

// A failed read further on can leave `out` partly filled.
bool BoundedReader::Bytes(unsigned long long at, unsigned char* out, unsigned length)
{
    if (!Holds(at, length))
        return false;
    while (length) {
        if (!Load(at))
            return false;
        const size_t inBlock = m_block.size() - (at - m_blockStart);
        const unsigned take = unsigned(std::min<size_t>(inBlock, length));
        std::memcpy(out, m_block.data() + (at - m_blockStart), take);
        out += take;
        at += take;
        length -= take;
    }
    return true;
}

bool BoundedReader::Find(unsigned long long from, unsigned char value, unsigned long long& at)
{
    while (Load(from)) {
        const unsigned char* begin = m_block.data() + (from - m_blockStart);
        const unsigned char* end = m_block.data() + m_block.size();
        if (const void* hit = std::memchr(begin, value, size_t(end - begin))) {
            at = from + (static_cast<const unsigned char*>(hit) - begin);
            return true;
        }
        from = m_blockStart + m_block.size();
    }
    return false;
}

bool BoundedReader::Find(unsigned long long from, const char* pattern, unsigned length, unsigned long long& at)
{
    if (length == 0 || length > 64)
        return false;
    unsigned char tail[64];
    // Going on one byte after a failed candidate keeps overlapping ones: "aab" in "aaab" fails at
    // 0 and matches at 1.
    for (unsigned long long hit = 0; Find(from, static_cast<unsigned char>(pattern[0]), hit); from = hit + 1) {
        // Later hits lie further on, so they could not fit either.
        if (!Holds(hit, length))
            return false;
        if (length == 1 || (Bytes(hit + 1, tail, length - 1) && std::memcmp(tail, pattern + 1, length - 1) == 0)) {
            at = hit;
            return true;
        }
    }
    return false;
}
