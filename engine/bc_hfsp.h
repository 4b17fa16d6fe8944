#pragma once

class IBDevice;

// Reader of HFS+ on-disk structures (big-endian). Stateless: every operation is static.
class BCHFSP {
public:
    // Recognises an HFS+ volume header 1,024 bytes into the device.
    static bool AnalyzeDbr(IBDevice* device, unsigned int& blockSize, unsigned long long& firstClusterOffset,
                           unsigned long long& volumeSize);
    // Both values in host order.
    static bool SignatureAndLastMountedVersion(unsigned short signature, unsigned int version);
};
