/*
 * Checks which scanner the engine hands out for each scan kind and file system, how carving
 * extensions are chosen and signatures made, and how a node leads to its file manager. The factory
 * tests write a small tagged image, open it through DeviceHandle, ask BCRecovery for a scanner and
 * look at its dynamic class and parser slots. A scanner has to go before its device, so each
 * ScanPtr is declared after the DeviceHandle it works on. The chosen extensions outlive a single
 * call and are shared by the whole process, so the test that sets them ends by clearing them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/BCDeviceEnum.h"
#include "engine/core/BCFileManager.h"
#include "engine/BCRecovery.h"
#include "support/ScratchDir.h"
#include "engine/carve/bc_beep.h"
#include "engine/fs/bc_exfatdel.h"
#include "engine/fs/bc_fat32del.h"
#include "engine/carve/bc_make_feature.h"
#include "engine/fs/bc_ntfs_del.h"

namespace fs = std::filesystem;

namespace {

// Lets a scan run without interruption. The factory refuses a null callback, so even tests that
// start no scan need one.
class NullCallback final : public BICallback {
public:
    int Callback(IBDevice*, BCallbackType, void*) override { return 0; }
    bool IsStop() override { return false; }
    bool Filter(void*) override { return false; }
    bool IsPause() override { return false; }
};

// A volume image whose engine trailer names the file system, so every file
// system type (also ones no boot sector gives) can be put before the factory.
fs::path makeTaggedImage(uint32_t fileSystem)
{
    // Tests run in parallel processes: each one names its own images.
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Gives names such as EveryKindOnEveryFileSystem-fs7.img. current_test_info() is null outside
    // a running test, so this helper can be called only from within one.
    const fs::path path = fs::current_path() / (test + "-fs" + std::to_string(fileSystem) + ".img");
    // The 64 KiB body stays zero, so no boot sector competes with the trailer, which starts right
    // behind it at offset 65536.
    std::vector<char> bytes(65536 + kImageTrailerSize, 0);
    char* trailer = bytes.data() + 65536;
    const uint32_t magic = kImageTrailerMagic, type = BDeviceImageVolume, sector = 512, cluster = 4096;
    const uint64_t size = 65536;
    // The fields sit at fixed offsets in the machine's own byte order. Bytes 24 to 31 are skipped
    // and stay zero; the file system goes to offset 32.
    std::memcpy(trailer + 0, &magic, 4);
    std::memcpy(trailer + 4, &type, 4);
    std::memcpy(trailer + 8, &size, 8);
    std::memcpy(trailer + 16, &sector, 4);
    std::memcpy(trailer + 20, &cluster, 4);
    std::memcpy(trailer + 32, &fileSystem, 4);
    // The temporary stream closes at the end of this statement, so the image is complete on disk
    // before a caller opens it.
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return path;
}

struct DeviceHandle {
    // path is the first member, so the image exists before the body opens it. The outcome is kept
    // in opened because ASSERT macros cannot be used in a constructor.
    explicit DeviceHandle(uint32_t fileSystem) : path(makeTaggedImage(fileSystem))
    {
        BFile file(BString(path.c_str()), false);
        device = BCDevice::GetInstance(BDeviceImageFile);
        opened = device->Open(&file);
    }
    ~DeviceHandle()
    {
        // The device goes first: on Windows a file that is still open cannot be removed.
        device->Release();
        fs::remove(path);
    }
    fs::path path;
    BCDevice* device;
    bool opened;
};

// Scanners go back through DeleteScanObject instead of delete. unique_ptr skips its deleter for
// null, so refused combinations need no special care.
struct ScanRelease {
    void operator()(IBScan* scan) const { BCRecovery::DeleteScanObject(scan); }
};
using ScanPtr = std::unique_ptr<IBScan, ScanRelease>;

enum class Made { Null, NtfsDel, Fat32Del, ExFatDel, Deep };

// Tries the concrete classes one after another. A scanner of a class not listed here reads as
// Null, just like a null pointer.
Made kindOf(IBScan* scan)
{
    if (!scan)
        return Made::Null;
    if (dynamic_cast<BCNTFSDel*>(scan))
        return Made::NtfsDel;
    if (dynamic_cast<BCFat32Del*>(scan))
        return Made::Fat32Del;
    if (dynamic_cast<BCExFatDel*>(scan))
        return Made::ExFatDel;
    return dynamic_cast<BCDeep*>(scan) ? Made::Deep : Made::Null;
}

// Returns the filled parser slots in slot order, so slots {2, none, 1} give {2, 1}. A null or
// non-deep scanner gives an empty vector. The count the scanner reports must agree with the filled
// slots.
std::vector<unsigned> parserTypes(IBScan* scan)
{
    std::vector<unsigned> types;
    if (auto* deep = dynamic_cast<BCDeep*>(scan)) {
        for (BCParserType type : deep->m_parserTypes)
            if (type != BCParserNone)
                types.push_back(type);
        EXPECT_EQ(deep->ParserCount(), types.size());
    }
    return types;
}

// Kind 1 gives a dedicated scanner on NTFS, FAT32 and exFAT, a deep scan with parser 3 on FAT16,
// and nothing elsewhere. Kind 2 puts the carver, parser 1, behind the structure parsers, kind 3
// leaves it out, and kind 4 runs it alone.
TEST(ScanFactory, EveryKindOnEveryFileSystem)
{
    struct Case {
        uint32_t fileSystem;
        unsigned kind;
        Made made;
        std::vector<unsigned> parsers;
    };
    // Vectors compare element by element, so the order of the parsers is checked as well as their
    // presence.
    const std::vector<unsigned> every{2, 5, 3, 1}, carver{1};
    const Case cases[] = {
        {BFsNTFS, 1, Made::NtfsDel, {}},   {BFsNTFS, 2, Made::Deep, {2, 1}},   {BFsNTFS, 3, Made::Deep, {2}},
        {BFsNTFS, 4, Made::Deep, carver},  {BFsFAT32, 1, Made::Fat32Del, {}},  {BFsFAT32, 2, Made::Deep, {3, 1}},
        {BFsFAT32, 3, Made::Deep, {3}},    {BFsFAT32, 4, Made::Deep, carver},  {BFsFAT16, 1, Made::Deep, {3}},
        {BFsFAT16, 2, Made::Deep, {3, 1}}, {BFsFAT16, 3, Made::Deep, {3}},     {BFsFAT16, 4, Made::Deep, carver},
        {BFsExFAT, 1, Made::ExFatDel, {}}, {BFsExFAT, 2, Made::Deep, {5, 1}},  {BFsExFAT, 3, Made::Deep, {5}},
        {BFsExFAT, 4, Made::Deep, carver}, {BFsUnknown, 1, Made::Null, {}},    {BFsUnknown, 2, Made::Deep, every},
        {BFsUnknown, 3, Made::Deep, {2, 5, 3}}, {BFsUnknown, 4, Made::Deep, carver},
        {BFsHFSP, 1, Made::Null, {}},      {BFsHFSP, 2, Made::Deep, every},    {BFsHFSP, 3, Made::Null, {}},
        {BFsHFSP, 4, Made::Deep, carver},  {7, 1, Made::Null, {}},             {7, 2, Made::Deep, every},
        {7, 3, Made::Null, {}},            {7, 4, Made::Deep, carver},
    };
    NullCallback callback;
    for (const Case& c : cases) {
        // Each case has its own image and device, so a child device made by one scanner cannot
        // influence the next case.
        DeviceHandle handle(c.fileSystem);
        ASSERT_TRUE(handle.opened);
        // Makes sure the trailer's value arrived, including 7, which must pass through unchanged
        // for the last four cases to mean anything.
        ASSERT_EQ(handle.device->GetFileSystemType(), c.fileSystem);
        // The argument is not consulted: the device's own file system decides.
        ScanPtr scan(BCRecovery::CreateScanObject(handle.device, &callback, BScanType(c.kind), BFsFAT32));
        EXPECT_EQ(kindOf(scan.get()), c.made) << "fs " << c.fileSystem << " kind " << c.kind;
        EXPECT_EQ(parserTypes(scan.get()), c.parsers) << "fs " << c.fileSystem << " kind " << c.kind;
    }
}

TEST(ScanFactory, RefusesMissingArgumentsAndUnknownKinds)
{
    NullCallback callback;
    DeviceHandle handle(BFsNTFS);
    EXPECT_EQ(BCRecovery::CreateScanObject(nullptr, &callback, BScanCarving, BFsUnknown), nullptr);
    EXPECT_EQ(BCRecovery::CreateScanObject(handle.device, nullptr, BScanCarving, BFsUnknown), nullptr);
    // 0 and 5 lie directly outside the accepted kinds 1 to 4; the third value is the largest a
    // 32-bit kind can hold.
    for (unsigned kind : {0u, 5u, 0xFFFFFFFFu})
        EXPECT_EQ(BCRecovery::CreateScanObject(handle.device, &callback, BScanType(kind), BFsUnknown), nullptr);
    // Deleting null must simply return; there is no result to compare.
    BCRecovery::DeleteScanObject(nullptr);
}

TEST(ScanFactory, CarverWorksOnOneReusedDeepChildAddressedInSectors)
{
    NullCallback callback;
    DeviceHandle handle(BFsFAT32);
    // The scanner of the first round is deleted before the second is made. A count that stays at 1
    // shows that the child outlives its scanner and is taken up again.
    for (int run = 0; run < 2; ++run) {
        ScanPtr scan(BCRecovery::CreateScanObject(handle.device, &callback, BScanCarving, BFsUnknown));
        ASSERT_NE(scan, nullptr);
        EXPECT_EQ(handle.device->GetChildCount(), 1u);
    }
    IBDevice* child = handle.device->GetChild();
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->GetShowName().ICmp(BString("Deep")), 0);
    // The trailer gave the device clusters of 4096 bytes, yet the child counts in 512. With a
    // first cluster offset of 0, its cluster 3 starts at byte 1536.
    EXPECT_EQ(child->GetClusterSize(), 512u);
    EXPECT_EQ(child->GetFirstClusterOffset(), 0u);
    EXPECT_EQ(child->GetSize(), handle.device->GetSize());
}

std::vector<std::u16string> names(BList<BString>& list)
{
    std::vector<std::u16string> out;
    for (unsigned i = 0; list.head && i < list.count; ++i)
        out.emplace_back(list.GetAt(i).Buffer(), list.GetAt(i).Length());
    return out;
}

TEST(CarvingExtensions, SetReplacesTheListAndAnEmptyListReloadsTheSignatureFile)
{
    ScratchDir scratch;
    BList<BString> chosen;
    chosen.Append(BString("jpg"));
    chosen.Append(BString("PNG"));
    EXPECT_TRUE(BCRecovery::SetScanFileType(&chosen));
    BList<BString> out;
    // The entry already present shows that GetFeatureExName appends to the caller's list and does
    // not clear it. The case of PNG is also kept.
    out.Append(BString("kept"));
    EXPECT_TRUE(BCRecovery::GetFeatureExName(&out));
    EXPECT_EQ(names(out), (std::vector<std::u16string>{u"kept", u"jpg", u"PNG"}));

    // Without a signature file an empty selection lists nothing, and the file
    // is looked for again on the next call.
    BList<BString> none;
    EXPECT_TRUE(BCRecovery::SetScanFileType(&none));
    BList<BString> empty;
    EXPECT_TRUE(BCRecovery::GetFeatureExName(&empty));
    EXPECT_EQ(empty.count, 0u);

    // Four entries give three names: tmp is left out by SCAN=NO, the spaces around "= zip" are
    // tolerated, and the second jpg is listed again.
    ScratchDir::write("Data/Feature.txt", "[NODE]\nEXNAME=jpg\nHEAD={0,ff}\n[NODE_END]\n"
                                          "[NODE]\nEXNAME=tmp\nSCAN=NO\nHEAD={0,1}\n[NODE_END]\n"
                                          "[NODE]\nEXNAME = zip\nHEAD={0,50}\n[NODE_END]\n"
                                          "[NODE]\nEXNAME=jpg\nHEAD={0,d8}\n[NODE_END]\n");
    BList<BString> all;
    EXPECT_TRUE(BCRecovery::GetFeatureExName(&all));
    EXPECT_EQ(names(all), (std::vector<std::u16string>{u"jpg", u"zip", u"jpg"}));
    // Clears the selection so that later tests in this process do not inherit it.
    EXPECT_TRUE(BCRecovery::SetScanFileType(&none));
}

TEST(CarvingExtensions, SignaturesAreMadeFromTwoOrMoreSamplesOfAType)
{
    ScratchDir scratch;
    // Ten nonzero bytes are set at offsets 0, 7, 14 up to 63; everything else stays zero.
    std::string sample(600, '\0');
    for (int i = 0; i < 10; ++i)
        sample[i * 7] = char(0x41 + i);
    std::string other = sample;
    // Keeps those ten offsets and overwrites the rest with bytes that have the high bit set, which
    // can never equal the zeros of the first sample. The two samples therefore agree in exactly
    // ten places.
    for (size_t i = 0; i < other.size(); ++i)
        if (i % 7 != 0 || i >= 70)
            other[i] = char(0x80 | (i & 0x7F));
    ScratchDir::write("a.raw", sample);
    ScratchDir::write("b.raw", other);
    BFile first(BString("a.raw"), false), second(BString("b.raw"), false);

    BList<IBFile*> single;
    single.Append(&first);
    EXPECT_FALSE(BCRecovery::MakeFeature(&single, BString("Data/Made.txt")));
    EXPECT_FALSE(fs::exists("Data/Made.txt"));

    BList<IBFile*> pair;
    pair.Append(&first);
    pair.Append(&second);
    // Signatures made but not written are a failure.
    EXPECT_FALSE(BCRecovery::MakeFeature(&pair, BString("NoFolder/Made.txt")));
    // On Linux this device opens normally but refuses writes as if the disk were full, so the
    // failure comes from writing.
    EXPECT_FALSE(BCRecovery::MakeFeature(&pair, BString("/dev/full")));
    EXPECT_TRUE(BCRecovery::MakeFeature(&pair, BString("Data/Made.txt")));
    BCMakeFeature made;
    ASSERT_TRUE(made.LoadText(BString("Data/Made.txt")));
    ASSERT_EQ(made.GetFeatureList()->count, 1u);
    // One item for each byte the two samples share.
    EXPECT_EQ(made.GetFeatureList()->GetAt(0)->items.count, 10u);
}

TEST(FileIdentity, FileManagerFromFileId)
{
    // Starts out non-null so that the reset to null on failure can be seen.
    void* manager = reinterpret_cast<void*>(1);
    EXPECT_FALSE(BCRecovery::GetFileManagerFromFileID(nullptr, &manager));
    EXPECT_EQ(manager, nullptr);
    BFileInfor node;
    // A made-up address that is only compared here.
    node.owner = reinterpret_cast<BFileManager*>(0x1000);
    EXPECT_TRUE(BCRecovery::GetFileManagerFromFileID(&node, &manager));
    EXPECT_EQ(manager, reinterpret_cast<void*>(0x1000));
    // Cleared before node leaves scope, so its destruction does not meet the made-up address.
    node.owner = nullptr;
}

} // namespace
