#pragma once

#include <cstdint>

#include "engine/core/BCFile.h"
#include "engine/core/BCList.h"
#include "engine/core/BCString.h"

// The signature and size files, relative to the working directory.
inline constexpr char16_t kFeatureFilePath[] = u"Data\\Feature.txt";
inline constexpr char16_t kUserFeatureFilePath[] = u"Data\\UserFeature.txt";
inline constexpr char16_t kDeepConfigFilePath[] = u"Data\\DeepConfig.txt";

enum BFeatureItemKind : uint32_t {
    BFeatureHead = 1, // counted from the start of the file
    BFeatureTail = 2,
    BFeatureEnd = 3, // closes the item list of the binary form
};

// One fixed byte of a signature.
struct BFeatureItem {
    uint32_t kind = BFeatureHead;
    uint32_t offset = 0;
    uint8_t value = 0;
};

// One signature record; owns its items.
struct BFileFeature {
    BFileFeature() = default;
    BFileFeature(const BFileFeature&) = delete;
    BFileFeature& operator=(const BFileFeature&) = delete;
    ~BFileFeature();

    BString exName; // without a full stop
    uint32_t maxSize = 0;
    uint32_t minSize = 0;
    uint64_t folderId = 0; // set by the carver that files this record's finds
    BList<BFeatureItem*> items;

    // Whether `bytes` (the first `length` bytes of a file) carry every head
    // byte of this record; a record without head bytes matches nothing.
    bool MatchesHead(const unsigned char* bytes, unsigned length) const;
};

// Sample files of one extension (as ExName() gives it, with its full stop).
struct BFeatureFileSample {
    BString exName;
    BList<IBFile*> files; // not owned
};

// Reads and writes signature files and derives signatures from sample files.
class BCMakeFeature {
public:
    BCMakeFeature() = default;
    BCMakeFeature(const BCMakeFeature&) = delete;
    BCMakeFeature& operator=(const BCMakeFeature&) = delete;
    ~BCMakeFeature();

    bool LoadText(BString path);
    bool SaveText(BString path);
    BList<BFileFeature*>* Load(BString path);
    bool Save(BString path);

    BList<BFileFeature*>* GetFeatureList();
    bool GetFileTypeSize(BString ext, unsigned int& min, unsigned int& max);
    void SetFileType(BList<BString>* types);

    void SetFileList(BList<IBFile*>* files);
    BList<BFileFeature*>* Make();
    BFileFeature* MakeOne(BFeatureFileSample* group);
    bool GetFileFeatureHead(IBFile* first, IBFile* second, BFileFeature* record);
    bool GetFileFeatureHead(IBFile* file, BFileFeature* record);

    // "{offset,value}": decimal offset, hexadecimal value (an optional 0x;
    // the low 8 bits are kept). False, with both outputs 0, for anything else.
    static bool GetOffsetAndFeature(BString text, unsigned int& offset, unsigned char& value);

private:
    void clearSamples();

    BList<BFeatureFileSample*> m_samples;
    BList<BFileFeature*> m_features;
};

// The extensions the signature carver is restricted to (without a full stop).
// Empty means every extension of the signature file: the first reader then
// fills the list from it. Not guarded: set before a scan starts.
void GetAppExNameList(BList<BString>& list);
BList<BString>* GetExNameList();
void SetExNameList(BList<BString>* types);
