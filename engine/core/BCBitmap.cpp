/*
 * Gives access by bit number to a bit string that arrives in pieces. In a memory bitmap, Add
 * copies a piece and places it behind the earlier ones; a bit number then becomes a byte number,
 * byteOf finds the chunk holding that byte, and GetBit or SetBit picks the bit inside it. A device
 * bitmap only records extents, so GetPos and SetPos return false for it.
 */
#include "engine/core/BCBitmap.h"

#include <algorithm>
#include <cstring>
#include <new>

BCBitmap::BCBitmap(BBitmapType type) : m_type(type) {}

BCBitmap::~BCBitmap()
{
    for (unsigned char* chunk : m_chunks)
        delete[] chunk;
}

bool BCBitmap::Add(unsigned char* bytes, unsigned int length)
{
    if (m_type != BBitmapMemory || (!bytes && length))
        return false;
    unsigned char* chunk = new (std::nothrow) unsigned char[sizeof(uint32_t) + size_t(length)];
    if (!chunk)
        return false;
    std::memcpy(chunk, &length, sizeof length);
    if (length)
        std::memcpy(chunk + sizeof(uint32_t), bytes, length);
    try {
        m_chunks.push_back(chunk);
        m_chunkStarts.push_back(m_totalBytes);
    } catch (const std::bad_alloc&) {
        // The second push_back can throw after the first has succeeded; the two vectors must stay
        // equally long because byteOf uses one index for both.
        if (m_chunks.size() > m_chunkStarts.size())
            m_chunks.pop_back();
        delete[] chunk;
        return false;
    }
    m_totalBytes += length;
    return true;
}

bool BCBitmap::Add(IBDevice*, unsigned long long offset, unsigned int length)
{
    if (m_type != BBitmapDevice)
        return false;
    m_extents.push_back({offset, length});
    return true;
}

bool BCBitmap::GetPos(unsigned int n, bool& bit)
{
    return m_type == BBitmapMemory && GetBufferPos(n, bit);
}

bool BCBitmap::SetPos(unsigned int n, bool value)
{
    return m_type == BBitmapMemory && SetBufferPos(n, value);
}

unsigned char* BCBitmap::byteOf(unsigned int n)
{
    const uint64_t byte = n / 8;
    // This also covers a bitmap without chunks, so the search below always finds a start of 0 and
    // the index cannot drop below zero.
    if (byte >= m_totalBytes)
        return nullptr;
    // The last chunk starting at or before the byte; empty chunks share a
    // start with their successor, so upper_bound skips past them.
    const auto after = std::upper_bound(m_chunkStarts.begin(), m_chunkStarts.end(), byte);
    // With chunks of 3 and 5 bytes the starts are 0 and 3: bit 30 is in byte 3, the search stops
    // at 2, and index 1 gives the first byte of the second chunk.
    const size_t index = size_t(after - m_chunkStarts.begin()) - 1;
    return m_chunks[index] + sizeof(uint32_t) + (byte - m_chunkStarts[index]);
}

bool BCBitmap::GetBufferPos(unsigned int n, bool& bit)
{
    if (const unsigned char* byte = byteOf(n))
        bit = GetBit(*byte, int(n % 8)) != 0;
    return true;
}

bool BCBitmap::SetBufferPos(unsigned int n, bool value)
{
    if (unsigned char* byte = byteOf(n))
        SetBit(*byte, int(n % 8), value);
    return true;
}

bool BCBitmap::GetBufferPosEx(unsigned int, bool&) { return true; }

int BCBitmap::GetBit(unsigned char byte, int i)
{
    if (i < 0 || i > 7)
        return 0;
    return (byte >> i) & 1;
}

bool BCBitmap::SetBit(unsigned char& byte, int i, bool value)
{
    if (i < 0 || i > 7)
        return false;
    if (value)
        byte = (unsigned char)(byte | (1u << i));
    else
        byte = (unsigned char)(byte & ~(1u << i));
    return true;
}
