/*
 * Recognises an HFS+ volume header and derives block size and volume size from its big-endian
 * fields. Signature and version are checked before any size is used, and the outputs are written
 * only on success.
 */
#include "bc_hfsp.h"

#include <bit>

#include "BCDevice.h"
#include "BCSmallFunction.h"

namespace {

constexpr unsigned long long kHeaderOffset = 1024;
constexpr unsigned kHeaderSize = 512;
constexpr unsigned kLastMountedVersion = 8;
constexpr unsigned kBlockSize = 40;
constexpr unsigned kTotalBlocks = 44;
constexpr unsigned kMinBlockSize = 512;

} // namespace

bool BCHFSP::SignatureAndLastMountedVersion(unsigned short signature, unsigned int version)
{
    // The two lists are tested independently: any listed signature passes with any listed version.
    const bool knownSignature = signature == 0x482B || signature == 0x4858 || signature == 0x4244;
    const bool knownVersion = version == 0x4846534A || version == 0x31302E30 || version == 0x46534B21;
    return knownSignature && knownVersion;
}

bool BCHFSP::AnalyzeDbr(IBDevice* device, unsigned int& blockSize, unsigned long long& firstClusterOffset,
                        unsigned long long& volumeSize)
{
    if (!device)
        return false;
    unsigned char header[kHeaderSize];
    if (!device->Read(kHeaderOffset, header, kHeaderSize, false))
        return false;
    if (!SignatureAndLastMountedVersion(ReadBE16(header), ReadBE32(header + kLastMountedVersion)))
        return false;
    const unsigned block = ReadBE32(header + kBlockSize);
    // 4,096 passes; 256 is too small and 6,144 is no power of two.
    if (block < kMinBlockSize || !std::has_single_bit(block))
        return false;
    unsigned long long size = 0;
    if (!BCDevice::VolumeBytes(device, ReadBE32(header + kTotalBlocks), block, size))
        return false;
    blockSize = block;
    // Allocation block 0 starts at the volume's first byte, so block n lies at n x blockSize.
    firstClusterOffset = 0;
    volumeSize = size;
    return true;
}
