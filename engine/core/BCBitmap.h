#pragma once

#include <cstdint>
#include <vector>

class IBDevice;

enum BBitmapType : uint32_t {
    BBitmapMemory = 1,
    BBitmapDevice = 2,
};

// A bit string held in several memory chunks and addressed as one array:
// bit n is bit (n mod 8) of byte (n div 8), the least significant bit first.
class BCBitmap {
public:
    explicit BCBitmap(BBitmapType type);
    BCBitmap(const BCBitmap&) = delete;
    BCBitmap& operator=(const BCBitmap&) = delete;
    ~BCBitmap();

    bool Add(unsigned char* bytes, unsigned int length);
    bool Add(IBDevice* device, unsigned long long offset, unsigned int length);
    bool GetPos(unsigned int n, bool& bit);
    bool SetPos(unsigned int n, bool value);
    bool GetBufferPos(unsigned int n, bool& bit);
    bool SetBufferPos(unsigned int n, bool value);
    bool GetBufferPosEx(unsigned int n, bool& bit);

    static int GetBit(unsigned char byte, int i);
    static bool SetBit(unsigned char& byte, int i, bool value);

    BBitmapType GetType() const { return m_type; }

private:
    struct Extent {
        unsigned long long offset;
        unsigned int length;
    };
    unsigned char* byteOf(unsigned int n);

    BBitmapType m_type;
    // Each chunk: a 32-bit byte count followed by the bytes.
    std::vector<unsigned char*> m_chunks;
    // Byte number at which each chunk starts, for a binary search.
    std::vector<uint64_t> m_chunkStarts;
    uint64_t m_totalBytes = 0;
    std::vector<Extent> m_extents;
};
