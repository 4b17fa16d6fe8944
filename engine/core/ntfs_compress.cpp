/*
 * Expands a run of chunks, each led by a 2-byte header, into consecutive 4,096-byte blocks. The
 * entry point walks the headers, copies stored chunks as they are and has compressed ones rebuilt
 * from literals and back-references into the same block. A zero header ends the data early, and a
 * malformed chunk ends it with an error.
 */
#include "engine/core/ntfs_compress.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr unsigned kBlockSize = 4096;
constexpr uint16_t kCompressedFlag = 0x8000;
constexpr uint16_t kSizeMask = 0x0FFF;

uint16_t readLe16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }

// Decodes one compressed chunk into a 4,096-byte block. The split of a
// back-reference token between offset and length depends on how much of the
// block is already written: the further in, the more offset bits.
bool expandChunk(unsigned char* block, const unsigned char* in, unsigned inSize)
{
    unsigned out = 0;
    unsigned pos = 0;
    while (pos < inSize) {
        const unsigned char flags = in[pos++];
        for (int bit = 0; bit < 8 && pos < inSize; ++bit) {
            if (!(flags & (1u << bit))) {
                if (out >= kBlockSize)
                    return false;
                block[out++] = in[pos++];
                continue;
            }
            // With nothing written there is nothing to refer back to, and out - 1 below would
            // wrap.
            if (pos + 2 > inSize || out == 0)
                return false;
            const uint16_t token = readLe16(in + pos);
            pos += 2;
            unsigned lengthMask = 0x0FFF;
            unsigned offsetShift = 12;
            // At out = 16 the loop does not run and the split stays 4 offset bits and 12 length
            // bits; at out = 17 it runs once, for 5 and 11.
            for (unsigned i = out - 1; i >= 0x10; i >>= 1) {
                lengthMask >>= 1;
                --offsetShift;
            }
            const unsigned offset = (unsigned(token) >> offsetShift) + 1;
            const unsigned length = (token & lengthMask) + 3;
            if (offset > out || length > kBlockSize - out)
                return false;
            // Byte by byte: a reference may overlap the bytes it produces.
            for (unsigned k = 0; k < length; ++k, ++out)
                block[out] = block[out - offset];
        }
    }
    std::memset(block + out, 0, kBlockSize - out);
    return true;
}

} // namespace

int ntfs_decompress(unsigned char* dest, unsigned int destSize, unsigned char* input, unsigned int inputSize)
{
    if (!dest || (!input && inputSize))
        return -1;
    unsigned in = 0;
    unsigned out = 0;
    int result = 0;
    while (out < destSize && inputSize - in >= 2) {
        const uint16_t header = readLe16(input + in);
        if (header == 0)
            break;
        const unsigned dataSize = (header & kSizeMask) + 1u;
        // A chunk needs a whole block of room, so a destSize that is not a multiple of 4,096 fails
        // once a chunk reaches the short tail.
        if (destSize - out < kBlockSize || inputSize - in - 2 < dataSize) {
            result = -1;
            break;
        }
        const unsigned char* data = input + in + 2;
        if (header & kCompressedFlag) {
            if (!expandChunk(dest + out, data, dataSize)) {
                result = -1;
                break;
            }
        } else {
            if (dataSize != kBlockSize) {
                result = -1;
                break;
            }
            std::memcpy(dest + out, data, kBlockSize);
        }
        in += 2 + dataSize;
        out += kBlockSize;
    }
    // After a failure out still marks the start of the bad block, so whatever was half expanded
    // there is wiped too.
    std::memset(dest + out, 0, destSize - out);
    return result;
}
