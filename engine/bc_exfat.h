#pragma once

class IBDevice;

// Reader of exFAT on-disk structures. Stateless: every operation is static.
class BCExFat {
public:
    // Recognises an exFAT boot sector in the device's sector 0.
    static bool AnalyzeDbr(IBDevice* device, unsigned int& clusterSize, unsigned long long& firstClusterOffset,
                           unsigned long long& volumeSize);
};
