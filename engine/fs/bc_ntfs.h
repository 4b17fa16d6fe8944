#pragma once

#include <cstdint>

#include "engine/core/BCString.h"

class IBDevice;
class BCRunList;
class BFileInfor;
struct BVolumeBrief;

// An MFT file record as read from the device: 1,024 bytes, fields read by
// byte offset, little-endian.
struct BCMFTHead {
    static constexpr unsigned kBytes = 1024;
    static constexpr uint32_t kSignature = 0x454C4946; // "FILE"
    // Header fields.
    static constexpr unsigned kFlagsOffset = 0x16;
    static constexpr unsigned kNumberOffset = 0x2C;
    // The record of the volume's root folder.
    static constexpr uint64_t kRootFolder = 5;
    unsigned char bytes[kBytes];
};

// The first bytes of one attribute inside a record. The rest of the attribute
// follows in the record; every read past these bytes is checked against the
// attribute's length first.
struct BCCommonAttribHead {
    unsigned char bytes[16];
};

// Reader of NTFS on-disk structures. Stateless: every operation is static.
class BCCNTFS {
public:
    // Recognises an NTFS boot sector in the device's sector 0.
    static bool AnalyzeDbr(IBDevice* device, unsigned int& clusterSize, unsigned long long& firstClusterOffset,
                           unsigned long long& volumeSize);
    // Sectors per cluster encoded in boot-sector byte 0x0D; 0 for a value no
    // NTFS volume carries.
    static unsigned SectorsPerCluster(unsigned char value);

    // A boot sector found at `offset` of the device, primary or backup copy.
    static bool StrictAnalyzeDbr(IBDevice* device, unsigned long long offset, const unsigned char* sector,
                                 int length, BVolumeBrief& brief);
    static bool CheckMFT(const BCMFTHead* record);
    static void ChangeUpdateArray(BCMFTHead* record, unsigned position);
    static unsigned char* GetAttributeDataPoint(BCCommonAttribHead* attribute, unsigned& length);
    static BCRunList* AnalyzeRnListData(const unsigned char* bytes, unsigned bound);
    static bool GetRunList(BCMFTHead* record, unsigned type, uint8_t index, BCRunList** out, uint8_t& count,
                           bool& lastNamed, unsigned long long unused = 0);
    static bool GetClusterSize(BCMFTHead* record, unsigned& clusterSize);
    static BString SelectLongName(BString first, BString second);
    static uint32_t GetFileState(uint16_t recordFlags);
    static uint32_t GetFileAttribute(uint32_t fileNameFlags);
    static bool AnalyzeMFT(BCMFTHead* record, BFileInfor** out, unsigned long long unused = 0);
    static bool GetClusterInfor(IBDevice* device, unsigned long long offset, unsigned& clusterSize,
                                unsigned long long& volumeStart, bool& fromMirror);
    // A large or fragmented MFT keeps the rest of its run list in extension
    // records named by its attribute list; their runs are appended to `chain`
    // (the runs of the MFT's own record) in order. Cluster n lies at byte
    // clusterBase + n x clusterSize of the device.
    static void AppendMftExtensionRuns(IBDevice* device, BCMFTHead* mftRecord, unsigned clusterSize,
                                       unsigned long long clusterBase, BCRunList* chain);
};

// n-byte little-endian values of run lists; n <= 0 gives 0, bytes past the
// eighth are ignored.
void CopyNumber(uint64_t& out, const unsigned char* bytes, int n);
void CopyNumber(int64_t& out, const unsigned char* bytes, int n);
