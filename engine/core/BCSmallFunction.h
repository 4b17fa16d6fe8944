/*
 * Declares the pointer, text, timing and debug helpers and defines inline readers for fixed-width
 * integers. The readers assemble values byte by byte, so they work at unaligned addresses and on
 * hosts of either byte order. The 64-bit readers are built from two 32-bit reads.
 */
#pragma once

#include <cstdint>

#include "engine/core/BCString.h"

void* MovePointer(void* p, int n);
// Advances p by n only while the result stays strictly inside [base, base + size).
void* MovePointer_s(void* base, int size, void* p, int n);
// The distance a - b in bytes, narrowed to int.
int SubPoint(void* a, void* b);
unsigned MakeBint32(unsigned short low, unsigned short high);
void BCChange_short(unsigned short& value);
void DelSpace(BString& text);
BString BCGetFileName(BString& path);
unsigned long long BCGetTickCount();
void BCBreakpoint(bool trap);
void DbgPrintW(const wchar_t* format, ...);
void DbgPrintA(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Little-endian field readers for on-disk structures; callers bound the offset.
inline uint16_t ReadLE16(const void* p)
{
    const auto* b = static_cast<const unsigned char*>(p);
    return uint16_t(b[0] | (b[1] << 8));
}
inline uint32_t ReadLE32(const void* p)
{
    const auto* b = static_cast<const unsigned char*>(p);
    // Each byte is widened before its shift, since a byte promoted to int could reach the sign
    // bit. Bytes 78 56 34 12 give 0x12345678.
    return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}
inline uint64_t ReadLE64(const void* p)
{
    return uint64_t(ReadLE32(p)) | (uint64_t(ReadLE32(static_cast<const unsigned char*>(p) + 4)) << 32);
}
inline uint16_t ReadBE16(const void* p)
{
    const auto* b = static_cast<const unsigned char*>(p);
    return uint16_t((b[0] << 8) | b[1]);
}
inline uint32_t ReadBE32(const void* p)
{
    const auto* b = static_cast<const unsigned char*>(p);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}
inline uint64_t ReadBE64(const void* p)
{
    // Here the first four bytes are the high half.
    return (uint64_t(ReadBE32(p)) << 32) | ReadBE32(static_cast<const unsigned char*>(p) + 4);
}
