// Head recognition and end rules of the signature carvers, on small images
// written by the tests (512-byte sectors) and a signature set of their own.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "CarvingTestSupport.h"
#include "engine/carve/bc_analyze_file.h"
#include "engine/carve/bc_beep.h"
#include "engine/carve/bc_deep_bitmap.h"
#include "engine/carve/bc_deep_doc.h"
#include "engine/carve/bc_deep_jpg.h"
#include "engine/carve/bc_deep_xls.h"
#include "support/ScratchDir.h"

namespace fs = std::filesystem;
using namespace carving_test;

namespace {

constexpr uint64_t kSector = 512;
constexpr unsigned kChunkSectors = 64;

// Limits of this test set: JPG 1 KiB..64 KiB, BMP pixel offset 26..64 KiB,
// DOC and XLS 2.5 KiB..64 KiB; generic "png" 1 KiB..8 KiB, "one" 0..4 KiB,
// "far" whose only head byte lies beyond a 512-byte sector.
const char kDeepConfig[] = "[NODE]\nEXNAME=JPG\nMIN=1024\nMAX=65536\n[NODE_END]\n"
                           "[NODE]\nEXNAME=BMP\nMIN=26\nMAX=65536\n[NODE_END]\n"
                           "[NODE]\nEXNAME=DOC\nMIN=2560\nMAX=65536\n[NODE_END]\n"
                           "[NODE]\nEXNAME=XLS\nMIN=2560\nMAX=65536\n[NODE_END]\n";
const char kFeature[] = "[NODE]\nEXNAME=png\nMIN=1024\nMAX=8192\n"
                        "HEAD={0,89}\nHEAD={1,50}\nHEAD={2,4E}\nHEAD={3,47}\n[NODE_END]\n"
                        "[NODE]\nEXNAME=far\nMIN=0\nMAX=4096\nHEAD={600,AA}\n[NODE_END]\n"
                        "[NODE]\nEXNAME=one\nMIN=0\nMAX=4096\nHEAD={0,A7}\nHEAD={5,A7}\n[NODE_END]\n";

const std::vector<std::string> kAllTypes = {"JPG", "BMP", "DOC", "XLS", "png", "far", "one"};

// Every test that scans runs in a folder of its own holding the signature
// and size files above. The size file is read once per process, which ctest
// gives each test.
class CarvingScan : public ::testing::Test {
protected:
    CarvingScan()
    {
        ScratchDir::write("Data/DeepConfig.txt", kDeepConfig);
        ScratchDir::write("Data/Feature.txt", kFeature);
    }

    ScratchDir m_dir;
};

// A raw image under construction: zeros, with bytes put at offsets.
class Image {
public:
    explicit Image(uint64_t size) : m_bytes(size, '\0') {}

    Image& Put(uint64_t at, const std::string& bytes)
    {
        std::memcpy(&m_bytes[at], bytes.data(), bytes.size());
        return *this;
    }
    Image& Fill(uint64_t at, uint64_t count, char value)
    {
        std::memset(&m_bytes[at], value, count);
        return *this;
    }
    std::string Write(const std::string& name) const
    {
        std::ofstream(name, std::ios::binary).write(m_bytes.data(), m_bytes.size());
        return name;
    }

private:
    std::string m_bytes;
};

std::string Bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

std::string JfifHead() { return Bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01}); }
std::string PngHead() { return Bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}); }
std::string EndOfImage() { return Bytes({0xFF, 0xD9}); }

std::string Le32(uint32_t v) { return Bytes({int(v & 0xFF), int(v >> 8 & 0xFF), int(v >> 16 & 0xFF), int(v >> 24)}); }

std::string BitmapHead(uint32_t fileSize, uint32_t pixelOffset)
{
    return "BM" + Le32(fileSize) + Le32(0) + Le32(pixelOffset) + Le32(40);
}

std::string CompoundSignature() { return Bytes({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}); }
std::string WordHeader(int lid) { return Bytes({0xEC, 0xA5, 0xC1, 0x00, 0x5B, 0x80, lid & 0xFF, lid >> 8}); }

// A JPEG head followed by filler that matches nothing and holds no zeros.
std::string JpegBody(uint64_t sectors)
{
    std::string body(sectors * kSector, '\x55');
    return body.replace(0, JfifHead().size(), JfifHead());
}

// A picture of `sectors` sectors: the head, filler that matches nothing, and
// the end-of-image marker at `eoi` (none when 0).
void PutJpeg(Image& image, uint64_t at, uint64_t sectors, uint64_t eoi)
{
    image.Fill(at, sectors * kSector, 0x55).Put(at, JfifHead());
    if (eoi)
        image.Put(at + eoi, EndOfImage());
}

std::vector<CarvedFile> InFolder(const std::vector<CarvedFile>& files, const std::string& folder)
{
    std::vector<CarvedFile> out;
    for (const CarvedFile& file : files) {
        if (file.folder == folder)
            out.push_back(file);
    }
    std::sort(out.begin(), out.end(), [](const CarvedFile& a, const CarvedFile& b) { return a.firstSector < b.firstSector; });
    return out;
}

// ------------------------------------------------------------------ heads

TEST(CarvingHeads, JpegHeadsAreJfifPicturesWhateverTheirSegmentLength)
{
    struct Case {
        const char* what;
        std::string sector;
        bool head;
    };
    const Case cases[] = {
        {"JFIF", JfifHead(), true},
        {"JFIF with a nonsense length", Bytes({0xFF, 0xD8, 0xFF, 0xE0, 0xAB, 0xCD, 'J', 'F', 'I', 'F'}), true},
        {"Exif", Bytes({0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x10, 'E', 'x', 'i', 'f'}), false},
        {"Exif marker with JFIF text", Bytes({0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x10, 'J', 'F', 'I', 'F'}), false},
        {"JFXX extension", Bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'X', 'X'}), false},
        {"no start of image", Bytes({0xFF, 0xD9, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F'}), false},
    };
    for (const Case& c : cases) {
        std::string sector = c.sector;
        sector.resize(kSector, '\0');
        EXPECT_EQ(sy_Deep_JPG::IsHead(reinterpret_cast<const unsigned char*>(sector.data())), c.head) << c.what;
    }
}

TEST(CarvingHeads, BitmapHeadsCheckMagicReservedWordsAndPixelOffset)
{
    struct Case {
        const char* what;
        std::string sector;
        bool head;
    };
    const Case cases[] = {
        {"BM, offset 54", BitmapHead(24054, 54), true},
        {"BM, offset 138", BitmapHead(32538, 138), true},
        {"BA", "BA" + BitmapHead(100, 54).substr(2), true},
        {"CI", "CI" + BitmapHead(100, 54).substr(2), true},
        {"CP", "CP" + BitmapHead(100, 54).substr(2), true},
        {"IC", "IC" + BitmapHead(100, 54).substr(2), true},
        {"PT", "PT" + BitmapHead(100, 54).substr(2), true},
        {"BX", "BX" + BitmapHead(100, 54).substr(2), false},
        {"reserved word at 6", "BM" + Le32(100) + Bytes({1, 0, 0, 0}) + Le32(54), false},
        {"reserved word at 8", "BM" + Le32(100) + Bytes({0, 0, 0, 1}) + Le32(54), false},
        {"offset at the minimum", BitmapHead(100, 26), true},
        {"offset below the minimum", BitmapHead(100, 25), false},
        {"offset at the maximum", BitmapHead(100, 65536), true},
        {"offset above the maximum though the size fits", BitmapHead(100, 65537), false},
    };
    for (const Case& c : cases) {
        std::string sector = c.sector;
        sector.resize(kSector, '\0');
        EXPECT_EQ(sy_Deep_Bitmap::IsHead(reinterpret_cast<const unsigned char*>(sector.data()), 26, 65536), c.head)
            << c.what;
    }
}

TEST(CarvingHeads, CompoundDocumentsSplitIntoDocAndXlsByTheWordHeader)
{
    struct Case {
        const char* what;
        std::string bytes;
        bool doc;
        bool xls;
    };
    const Case cases[] = {
        {"Word header, 5B 80 09 04", WordHeader(0x0409), true, false},
        {"other language", WordHeader(0x0407), false, true},
        {"other product bytes 5-7", Bytes({0xEC, 0xA5, 0xC1, 0x00, 0x5B, 0x81, 0x09, 0x04}), false, true},
        {"byte 4 differs only", Bytes({0xEC, 0xA5, 0xC1, 0x00, 0x00, 0x80, 0x09, 0x04}), false, false},
        {"other version", Bytes({0xEC, 0xA5, 0xC2, 0x00, 0x5B, 0x80, 0x09, 0x04}), false, false},
        {"workbook record", Bytes({0x09, 0x08, 0x10, 0x00, 0x00, 0x06, 0x05, 0x00}), false, false},
    };
    for (const Case& c : cases) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(c.bytes.data());
        EXPECT_EQ(sy_Deep_Doc::IsSecondFeature(bytes), c.doc) << c.what;
        EXPECT_EQ(BCDeepXls::IsSecondFeature(bytes), c.xls) << c.what;
    }
}

TEST(CarvingHeads, JpegSectionTypes)
{
    const std::set<int> known = {0xC0, 0xC1, 0xC4, 0xD8, 0xD9, 0xDA, 0xDB, 0xDD, 0xE0, 0xFE};
    for (int m = 0; m < 256; ++m)
        EXPECT_EQ(IsJpgSectionType(static_cast<unsigned char>(m)), known.count(m) == 1) << m;
    EXPECT_TRUE(sy_Deep_JPG::IsZero(nullptr, 0));
    const unsigned char bytes[] = {0, 0, 1};
    EXPECT_TRUE(sy_Deep_JPG::IsZero(bytes, 2));
    EXPECT_FALSE(sy_Deep_JPG::IsZero(bytes, 3));
}

// Drives the carver chunk by chunk, as the deep scan does, over a whole
// image device, with chunks small enough that files cross their boundaries.
class ChunkDriver {
public:
    explicit ChunkDriver(const std::string& path, const std::vector<std::string>& types = kAllTypes)
        : m_device(image_test::OpenImage(path)), m_buffer(kSector, kChunkSectors)
    {
        BList<BString> list;
        for (const std::string& type : types)
            list.Append(BString(type.c_str()));
        BCRecovery::SetScanFileType(&list);
        BCDeep::ClearFileHeads();
        m_carver = new sy_CAnalyzeFile(m_device.get(), &m_callback);
    }
    ~ChunkDriver() { m_carver->Release(); }

    void Analyze(uint64_t offset)
    {
        m_device->Read(offset, m_buffer.GetBuffer(0), m_buffer.GetBufferLen(), true);
        m_buffer.ClearState();
        m_carver->Analyze(offset, &m_buffer);
    }
    // Every chunk of the device in order, then the end of the scan.
    void AnalyzeAll()
    {
        for (uint64_t offset = 0; offset < m_device->GetSize(); offset += m_buffer.GetBufferLen())
            Analyze(offset);
        m_carver->AnalyzeFinish(false);
    }
    sy_CAnalyzeFile* Carver() { return m_carver; }
    BCDevice* Device() { return m_device.get(); }
    std::vector<CarvedFile> Files() { return CarvedFiles(m_device.get()); }

private:
    image_test::CountingCallback m_callback;
    image_test::DevicePtr m_device;
    BCAnalyzeBuffer m_buffer;
    sy_CAnalyzeFile* m_carver = nullptr;
};


std::vector<CarvedFile> Carve(const std::string& path, uint64_t* deviceSize = nullptr)
{
    ChunkDriver driver(path);
    driver.AnalyzeAll();
    if (deviceSize)
        *deviceSize = driver.Device()->GetSize();
    return driver.Files();
}

// ------------------------------------------------------------------ folders

TEST_F(CarvingScan, TheCarverRootHoldsAFolderPerCarverAndPerRecord)
{
    Image image(64 * kSector);
    const std::string path = image.Write("folders.img");

    std::vector<std::string> folders;
    CarveImage(path, kAllTypes, nullptr, &folders);
    std::multiset<std::string> got(folders.begin(), folders.end());
    EXPECT_EQ(got, (std::multiset<std::string>{"JPG", "BMP", "DOC", "XLS", "COMMON", "png", "far", "one",
                                               "NoParentFolder"}));

    // Types without a size record get no carver of their own; an unknown
    // name gets nothing at all.
    CarveImage(path, {"png", "zzz"}, nullptr, &folders);
    got = std::multiset<std::string>(folders.begin(), folders.end());
    EXPECT_EQ(got, (std::multiset<std::string>{"COMMON", "png", "NoParentFolder"}));
}

// ------------------------------------------------------------------ ends

TEST_F(CarvingScan, JpegEndIsTrimmedToTrailingZerosOrTheEndOfImageMarker)
{
    struct Case {
        const char* what;
        uint64_t eoi;          // byte of the FF D9 marker from the head, 0 for none
        uint64_t zerosSector;  // sector (from the head) whose last bytes are zeroed, 0 for none
        unsigned zeros;
        uint64_t nextHead;     // sector of the next head (a PNG)
        uint64_t expected;
    };
    const Case cases[] = {
        {"end-of-image marker in the window", 30 * kSector + 100, 0, 0, 40, 30 * kSector + 102},
        {"11 trailing zeros cut the picture there", 30 * kSector + 100, 33, 11, 40, 34 * kSector - 11},
        {"10 trailing zeros do not", 30 * kSector + 100, 33, 10, 40, 30 * kSector + 102},
        {"a whole zero sector cuts at its start", 36 * kSector + 4, 37, 512, 40, 37 * kSector},
        {"marker before the window: the next head ends it", 10 * kSector, 0, 0, 40, 40 * kSector},
        {"under 16 sectors: the end stays", 5 * kSector, 0, 0, 10, 10 * kSector},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image image(128 * kSector);
        const uint64_t at = 8 * kSector;
        PutJpeg(image, at, c.nextHead, c.eoi);
        if (c.zeros)
            image.Fill(at + (c.zerosSector + 1) * kSector - c.zeros, c.zeros, 0);
        image.Put(at + c.nextHead * kSector, PngHead());
        const auto files = Carve(image.Write("jpeg-tail.img"));
        const auto jpegs = InFolder(files, "JPG");
        ASSERT_EQ(jpegs.size(), 1u);
        EXPECT_EQ(jpegs[0].firstSector, at / kSector);
        EXPECT_EQ(jpegs[0].size, c.expected);
        EXPECT_EQ(jpegs[0].sectorCount, (c.expected + kSector - 1) / kSector);
        EXPECT_EQ(jpegs[0].name.substr(jpegs[0].name.size() - 4), ".jpg");
    }
}

TEST_F(CarvingScan, SizesAreBoundedByTheTypeMaximumAndTheDevice)
{
    struct Case {
        const char* what;
        uint64_t imageSectors;
        std::vector<std::pair<uint64_t, std::string>> heads; // sector, bytes
        std::string folder;
        std::vector<uint64_t> sizes; // of the files in that folder, by offset
    };
    const Case cases[] = {
        {"no later head: half the maximum", 256, {{4, PngHead()}}, "png", {4096}},
        {"no later head near the end: up to the end of the device", 256, {{254, PngHead()}}, "png", {1024}},
        {"later head beyond the maximum: the maximum", 256, {{4, PngHead()}, {100, JfifHead()}}, "png", {8192}},
        {"JPEG with a later head beyond its maximum: the maximum", 512, {{4, JpegBody(200)}, {204, PngHead()}},
         "JPG", {65536}},
        {"later head within the minimum: ends it only at the end of the scan", 256,
         {{4, PngHead()}, {5, PngHead()}}, "png", {512, 4096}},
        {"a head byte beyond the sector never matches", 64, {{4, std::string(1, '\xAA')}}, "far", {}},
        {"one-byte bucket", 64, {{4, Bytes({0xA7, 1, 2, 3, 4, 0xA7})}}, "one", {2048}},
        {"BMP keeps its own size", 256, {{4, BitmapHead(3000, 54)}}, "BMP", {3000}},
        {"BMP size beyond the device: up to its end", 64, {{60, BitmapHead(100000, 54)}}, "BMP", {2048}},
        {"BMP size above the maximum: the maximum", 512, {{4, BitmapHead(200000, 54)}}, "BMP", {65536}},
        {"BMP pixel offset beyond the limits: no head", 256, {{4, BitmapHead(3000, 70000)}}, "BMP", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image image(c.imageSectors * kSector);
        for (const auto& [sector, bytes] : c.heads)
            image.Put(sector * kSector, bytes);
        uint64_t deviceSize = 0;
        const auto files = InFolder(Carve(image.Write("bounds.img"), &deviceSize), c.folder);
        std::vector<uint64_t> sizes;
        for (const CarvedFile& file : files) {
            sizes.push_back(file.size);
            EXPECT_LE((file.firstSector + file.sectorCount) * kSector, deviceSize) << file.name;
            EXPECT_EQ(file.data.size(), file.size) << file.name;
        }
        EXPECT_EQ(sizes, c.sizes);
    }
}

TEST_F(CarvingScan, CompoundDocumentsAtWholeKibOffsetsEndAtTheNextHead)
{
    Image image(512 * kSector);
    // DOC at 16 KiB, XLS-rule document at 40 KiB, a DOC at an odd sector
    // (not on a KiB step of the chunk) at 80.5 KiB, a PNG at 100 KiB.
    image.Put(16384, CompoundSignature()).Put(16384 + 512, WordHeader(0x0409));
    image.Put(40960, CompoundSignature()).Put(40960 + 512, WordHeader(0x0407));
    image.Put(82432, CompoundSignature()).Put(82432 + 512, WordHeader(0x0409));
    image.Put(102400, PngHead());
    const auto files = Carve(image.Write("compound.img"));

    const auto docs = InFolder(files, "DOC");
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0].firstSector, 32u);
    EXPECT_EQ(docs[0].size, 40960u - 16384u);
    EXPECT_EQ(docs[0].name.substr(docs[0].name.size() - 4), ".doc");

    const auto xls = InFolder(files, "XLS");
    ASSERT_EQ(xls.size(), 1u);
    EXPECT_EQ(xls[0].firstSector, 80u);
    EXPECT_EQ(xls[0].size, 102400u - 40960u);
    EXPECT_EQ(xls[0].name.substr(xls[0].name.size() - 4), ".xls");
}

TEST_F(CarvingScan, HeadsOfEveryCarverEndTheNearestPendingFile)
{
    // In one chunk: JPEG, BMP, JPEG, PNG. Each file ends at the head right
    // after it, whichever carver found that head.
    Image image(512 * kSector);
    PutJpeg(image, 2 * kSector, 28, 0);
    image.Put(30 * kSector, BitmapHead(2048, 54));
    PutJpeg(image, 60 * kSector, 40, 0);
    image.Put(100 * kSector, PngHead());
    const auto files = Carve(image.Write("nearest.img"));

    const auto jpegs = InFolder(files, "JPG");
    ASSERT_EQ(jpegs.size(), 2u);
    EXPECT_EQ(jpegs[0].size, 28 * kSector);
    EXPECT_EQ(jpegs[1].size, 40 * kSector);
    ASSERT_EQ(InFolder(files, "BMP").size(), 1u);
    EXPECT_EQ(InFolder(files, "png").size(), 1u);
}

// ------------------------------------------------------------------ pending heads

TEST_F(CarvingScan, TheTwentyFirstPendingHeadFlushesToTheNextKnownHead)
{
    // 21 PNG heads in adjacent sectors: each lies within the 1 KiB minimum of
    // the next, so only the flush on the 21st ends the first 20, each at the
    // head right after it; the 21st has none and gets half the maximum.
    Image image(256 * kSector);
    for (uint64_t s = 0; s < 21; ++s)
        image.Put((10 + s) * kSector, PngHead());
    const auto files = InFolder(Carve(image.Write("flush.img")), "png");
    ASSERT_EQ(files.size(), 21u);
    for (size_t i = 0; i < 20; ++i)
        EXPECT_EQ(files[i].size, kSector) << i;
    EXPECT_EQ(files[20].size, 4096u);
}

TEST_F(CarvingScan, RestartOffsetIsTheEarliestPendingHead)
{
    Image image(256 * kSector);
    PutJpeg(image, 4 * kSector, 1, 0);
    image.Put(5 * kSector, PngHead());
    image.Put(200 * kSector, PngHead());
    const std::string path = image.Write("restart.img");

    ChunkDriver driver(path);
    EXPECT_EQ(driver.Carver()->SafeRestartOffset(123456), 123456u);
    driver.Analyze(0);
    // The JPEG lies within its minimum of the PNG, so both stay pending.
    EXPECT_EQ(driver.Carver()->SafeRestartOffset(~0ull), 4 * kSector);
    EXPECT_EQ(driver.Carver()->SafeRestartOffset(1024), 1024u);
    driver.Analyze(64 * kSector);
    driver.Analyze(128 * kSector);
    driver.Analyze(192 * kSector);
    // The head at sector 200 ends both; it stays pending itself.
    EXPECT_EQ(driver.Carver()->SafeRestartOffset(~0ull), 200 * kSector);
    driver.Carver()->AnalyzeFinish(false);
    EXPECT_EQ(driver.Carver()->SafeRestartOffset(~0ull), ~0ull);
    EXPECT_EQ(driver.Files().size(), 3u);

    // A stop drops what is pending without writing it.
    ChunkDriver stopped(path);
    stopped.Analyze(0);
    stopped.Carver()->Clear();
    stopped.Carver()->AnalyzeFinish(false);
    EXPECT_TRUE(stopped.Files().empty());
}

TEST_F(CarvingScan, DistancesBeyondFourGibAreNotTakenModuloFourGib)
{
    // A sparse 5 GiB device: a PNG head at 0 and another 4 GiB + 512 bytes
    // later. Taken in 32 bits the distance would be 512, inside the 1 KiB
    // minimum, and the first file would never close.
    const std::string path = "sparse-5g.img";
    {
        std::ofstream out(path, std::ios::binary);
        out.write(PngHead().data(), 8);
    }
    const uint64_t second = (4ull << 30) + kSector;
    fs::resize_file(path, 5ull << 30);
    {
        std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(static_cast<std::streamoff>(second));
        out.write(PngHead().data(), 8);
    }
    {
        ChunkDriver driver(path);
        driver.Analyze(0);
        driver.Analyze(second);
        // The first closed at the second head, bounded by the maximum.
        EXPECT_EQ(driver.Carver()->SafeRestartOffset(~0ull), second);
        driver.Carver()->AnalyzeFinish(false);
        const auto files = InFolder(driver.Files(), "png");
        ASSERT_EQ(files.size(), 2u);
        EXPECT_EQ(files[0].size, 8192u);
        EXPECT_EQ(files[1].firstSector, second / kSector);
        EXPECT_EQ(files[1].size, 4096u);
    }
    fs::remove(path);
}

} // namespace
