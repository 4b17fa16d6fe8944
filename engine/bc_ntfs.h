#pragma once

class IBDevice;

// Reader of NTFS on-disk structures. Stateless: every operation is static.
class BCCNTFS {
public:
    // Recognises an NTFS boot sector in the device's sector 0.
    static bool AnalyzeDbr(IBDevice* device, unsigned int& clusterSize, unsigned long long& firstClusterOffset,
                           unsigned long long& volumeSize);
    // Sectors per cluster encoded in boot-sector byte 0x0D; 0 for a value no
    // NTFS volume carries.
    static unsigned SectorsPerCluster(unsigned char value);
};
