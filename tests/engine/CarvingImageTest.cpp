// Signature carving over images holding real media files (make-carving.sh):
// a raw image with zero and random gaps and a quick-formatted FAT32 volume.
// Every file must come back through the catalogue equal to the original:
// each kind ends where its own structure does.
// Whatever photorec recovers intact must be among them. A card of photos made
// at test time (make-photo-card.sh) checks JPEG ends on the kinds of JPEG
// cameras and editors write, and on damaged ones.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "CarvingTestSupport.h"

namespace carving_image_test {
namespace {

namespace fs = std::filesystem;
using namespace carving_test;

namespace {

using image_test::kFixtures;

struct Original {
    std::string path;
    uint64_t size;
    std::string sha256;
};

std::vector<Original> Originals(const std::string& image)
{
    std::vector<Original> rows;
    for (const auto& row : image_test::ReadManifest("manifest-carving.tsv", image))
        rows.push_back({row.path, row.size, row.sha256});
    return rows;
}

std::string Extension(const std::string& path) { return path.substr(path.rfind('.') + 1); }

std::string PrefixSha(const CarvedFile& file, uint64_t size)
{
    return image_test::Sha256(reinterpret_cast<const unsigned char*>(file.data.data()), size);
}

// The carved file that holds `original` whole, or null.
const CarvedFile* FindIntact(const std::vector<CarvedFile>& carved, const Original& original, bool exact)
{
    for (const CarvedFile& file : carved) {
        if (file.data.size() < original.size || (exact && file.data.size() != original.size))
            continue;
        if (PrefixSha(file, original.size) == original.sha256)
            return &file;
    }
    return nullptr;
}

// SHA-256 of every file photorec carves out of the image.
std::vector<std::string> PhotorecHashes(const std::string& image)
{
    const fs::path work = fs::path(kFixtures) / ("photorec-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    image_test::Run("cd '" + work.string() + "' && photorec /log /d '" + (work / "out").string() + "' /cmd '" + image +
        "' partition_none,options,mode_ext2,fileopt,everything,enable,search >/dev/null 2>&1");
    std::vector<std::string> hashes;
    for (const auto& entry : fs::recursive_directory_iterator(work)) {
        if (!entry.is_regular_file() || entry.path().parent_path() == work || entry.path().filename() == "report.xml")
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        hashes.push_back(image_test::Sha256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
    }
    fs::remove_all(work);
    return hashes;
}

class CarvingImage : public ::testing::TestWithParam<const char*> {
protected:
    // The carver reads the shipped signature and size files relative to the
    // working directory, as the installed program does.
    void SetUp() override
    {
        m_previous = fs::current_path();
        fs::current_path(VEMTRA_DATA_DIR);
        m_image = kFixtures + "/" + GetParam();
        m_originals = Originals(GetParam());
        ASSERT_FALSE(m_originals.empty());
        m_carved = CarveImage(m_image, {}, &m_deviceSize);
        ASSERT_FALSE(m_carved.empty());
    }
    void TearDown() override { fs::current_path(m_previous); }

    fs::path m_previous;
    std::string m_image;
    std::vector<Original> m_originals;
    std::vector<CarvedFile> m_carved;
    uint64_t m_deviceSize = 0;
};

TEST_P(CarvingImage, EveryFileComesBackWhole)
{
    for (const Original& original : m_originals) {
        EXPECT_NE(FindIntact(m_carved, original, true), nullptr) << original.path;
    }
}

TEST_P(CarvingImage, CompoundDocumentsAreFiledByTheirWordHeader)
{
    for (const Original& original : m_originals) {
        if (Extension(original.path) != "doc")
            continue;
        const CarvedFile* found = FindIntact(m_carved, original, false);
        ASSERT_NE(found, nullptr) << original.path;
        const bool german = original.path.find("-de.doc") != std::string::npos;
        EXPECT_EQ(Extension(found->name), german ? "xls" : "doc") << original.path;
    }
}

TEST_P(CarvingImage, NoCarvedFileRunsPastTheDevice)
{
    for (const CarvedFile& file : m_carved) {
        EXPECT_LE(file.firstSector * 512 + file.size, m_deviceSize) << file.folder << "/" << file.name;
        EXPECT_LE((file.firstSector + file.sectorCount) * 512, m_deviceSize) << file.folder << "/" << file.name;
        EXPECT_EQ(file.data.size(), file.size) << file.folder << "/" << file.name;
    }
}

TEST_P(CarvingImage, EverythingPhotorecRecoversIntactIsRecovered)
{
    if (!image_test::HasTool("photorec"))
        GTEST_SKIP() << "photorec (testdisk) is not installed";
    unsigned compared = 0;
    for (const std::string& hash : PhotorecHashes(m_image)) {
        for (const Original& original : m_originals) {
            if (original.sha256 != hash)
                continue;
            ++compared;
            EXPECT_NE(FindIntact(m_carved, original, false), nullptr) << original.path;
        }
    }
    EXPECT_GT(compared, 0u) << "photorec recovered none of the originals";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CarvingImage, ::testing::Values("carving.img", "carving-fat32.img"),
                         [](const auto& info) {
                             return std::string(info.param) == "carving.img" ? "Raw" : "QuickFormattedFat32";
                         });

// MPEG transport streams as ffmpeg writes them (the SDT first) and as cut
// where a recording started (the PAT or the PMT first), plain and with
// timestamped packets (make-carving-ts.sh): each is carved whole and filed
// under its own type, and photorec finds nothing of them that we miss.
TEST(CarvingTransportStreams, EveryStreamIsCarvedWholeAsItsType)
{
    const fs::path previous = fs::current_path();
    fs::current_path(VEMTRA_DATA_DIR);
    const std::string image = kFixtures + "/carving-ts.img";
    std::vector<Original> originals;
    for (const auto& row : image_test::ReadManifest("manifest-carving-ts.tsv", "carving-ts.img"))
        originals.push_back({row.path, row.size, row.sha256});
    const std::vector<CarvedFile> carved = CarveImage(image, {}, nullptr);
    fs::current_path(previous);
    ASSERT_EQ(originals.size(), 5u) << "made by make-carving-ts.sh";
    for (const Original& original : originals) {
        const CarvedFile* found = FindIntact(carved, original, false);
        ASSERT_NE(found, nullptr) << original.path;
        EXPECT_EQ(Extension(found->name), Extension(original.path)) << original.path;
    }
    if (!image_test::HasTool("photorec"))
        return;
    for (const std::string& hash : PhotorecHashes(image)) {
        for (const Original& original : originals) {
            if (original.sha256 == hash) {
                EXPECT_NE(FindIntact(carved, original, false), nullptr) << original.path;
            }
        }
    }
}

// The card and the damaged photos of make-photo-card.sh, made once for the suite.
class PhotoCard : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = fs::path(kFixtures) / ("photo-card-" + std::to_string(getpid()));
        fs::remove_all(s_dir);
        if (!image_test::HasTool("exiftool") || !image_test::HasTool("mcopy") || !image_test::HasTool("mkfs.vfat"))
            return;
        const std::string script = std::string(VEMTRA_SOURCE_DIR) + "/tests/fixtures/make-photo-card.sh";
        s_made = std::system(("bash '" + script + "' '" + s_dir.string() + "'").c_str()) == 0;
    }
    static void TearDownTestSuite() { fs::remove_all(s_dir); }

    void SetUp() override
    {
        if (!s_made)
            GTEST_SKIP() << "make-photo-card.sh needs ImageMagick, exiftool, dosfstools and mtools";
        m_previous = fs::current_path();
        fs::current_path(VEMTRA_DATA_DIR);
    }
    void TearDown() override
    {
        if (!m_previous.empty())
            fs::current_path(m_previous);
    }

    static std::string Photo(const std::string& name)
    {
        std::ifstream in(s_dir / "photos" / name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    static inline fs::path s_dir;
    static inline bool s_made = false;
    fs::path m_previous;
};

std::string Sha(const std::string& bytes)
{
    return image_test::Sha256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Back to back, before random data, before zeros and before free space:
// each deleted photo comes back byte for byte, not as a prefix.
TEST_F(PhotoCard, DeletedPhotosComeBackByteIdentical)
{
    const std::vector<CarvedFile> carved = CarveImage((s_dir / "card.img").string(), {"jpg"});
    for (const char* name :
         {"baseline.jpg", "progressive.jpg", "exif-thumbnail.jpg", "small.jpg", "multi-picture.jpg"}) {
        const std::string original = Photo(name);
        ASSERT_FALSE(original.empty()) << name;
        bool identical = false;
        for (const CarvedFile& file : carved)
            identical = identical || (file.data.size() == original.size() && Sha(file.data) == Sha(original));
        EXPECT_TRUE(identical) << name;
    }
    // Neither the thumbnail inside the Exif segment nor the appended image is
    // a photo of its own.
    EXPECT_EQ(carved.size(), 5u);
}

// Where the walk through a photo's segments fails, nothing of the photo is
// lost: the file runs on to the next head, trimmed as before.
TEST_F(PhotoCard, DamagedPhotosKeepEveryByteThatIsLeft)
{
    uint64_t deviceSize = 0;
    const std::vector<CarvedFile> carved = CarveImage((s_dir / "bad.img").string(), {"jpg"}, &deviceSize);
    std::ifstream table(s_dir / "bad.tsv");
    std::string line;
    std::vector<std::string> rows;
    while (std::getline(table, line))
        rows.push_back(line);
    ASSERT_EQ(rows.size(), 5u);
    ASSERT_EQ(carved.size(), rows.size());
    std::vector<CarvedFile> byOffset = carved;
    std::sort(byOffset.begin(), byOffset.end(),
              [](const CarvedFile& a, const CarvedFile& b) { return a.firstSector < b.firstSector; });
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i]);
        std::istringstream fields(rows[i]);
        std::string name, how;
        size_t held = 0;
        fields >> name >> how >> held;
        std::string original = Photo(name);
        // What the image holds of the photo: a corrupt length byte, a missing
        // marker, or only its first part.
        std::string expected = original.substr(0, held);
        if (i == 0)
            expected[4] = '\x7f', expected[5] = '\xf0';
        const CarvedFile& file = byOffset[i];
        if (how == "whole") {
            EXPECT_EQ(file.data.size(), expected.size());
            EXPECT_EQ(Sha(file.data), Sha(expected));
        } else if (i + 1 < rows.size()) {
            ASSERT_GE(file.data.size(), expected.size());
            EXPECT_EQ(Sha(file.data.substr(0, expected.size())), Sha(expected));
        } else {
            // Cut by the end: the trimming may stop at zeros inside the last
            // sectors, never past the device, never on other bytes.
            ASSERT_LE(file.data.size(), expected.size());
            EXPECT_GT(file.data.size(), expected.size() / 2);
            EXPECT_EQ(file.data, expected.substr(0, file.data.size()));
            EXPECT_LE(file.firstSector * 512 + file.size, deviceSize);
        }
    }
}

// One file of every carved kind, written by the tool that writes such files
// and laid between other files, random sectors and zeros
// (make-carving-kinds.sh), made once for the suite.
class CarvingKinds : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = fs::path(kFixtures) / ("carving-kinds-" + std::to_string(getpid()));
        fs::remove_all(s_dir);
        for (const char* tool : {"ffmpeg", "qpdf", "zip", "exiftool"}) {
            if (!image_test::HasTool(tool))
                return;
        }
        const std::string script = std::string(VEMTRA_SOURCE_DIR) + "/tests/fixtures/make-carving-kinds.sh";
        s_made = std::system(("bash '" + script + "' '" + s_dir.string() + "' >/dev/null").c_str()) == 0;
        if (!s_made)
            return;
        const fs::path previous = fs::current_path();
        fs::current_path(VEMTRA_DATA_DIR);
        s_carved = CarveImage((s_dir / "kinds.img").string(), {});
        fs::current_path(previous);
    }
    static void TearDownTestSuite() { fs::remove_all(s_dir); }

    void SetUp() override
    {
        if (!s_made)
            GTEST_SKIP() << "make-carving-kinds.sh needs ImageMagick, exiftool, ffmpeg, qpdf and zip";
    }

    struct Row {
        std::string name;
        uint64_t offset = 0;
        bool whole = false;
        uint64_t held = 0;
    };
    static std::vector<Row> Rows()
    {
        std::vector<Row> rows;
        std::ifstream table(s_dir / "kinds.tsv");
        for (std::string line; std::getline(table, line);) {
            std::istringstream fields(line);
            Row row;
            std::string how;
            fields >> row.name >> row.offset >> how >> row.held;
            row.whole = how == "whole";
            rows.push_back(row);
        }
        return rows;
    }
    static std::string Original(const std::string& name)
    {
        std::ifstream in(s_dir / "files" / name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    static const CarvedFile* At(uint64_t offset)
    {
        for (const CarvedFile& file : s_carved) {
            if (file.firstSector * 512 == offset)
                return &file;
        }
        return nullptr;
    }

    static inline fs::path s_dir;
    static inline bool s_made = false;
    static inline std::vector<CarvedFile> s_carved;
};

// Each whole file comes back byte for byte, at its own end and not marked
// partial; a file the next one cut comes back as what is left of it, up to
// its last whole unit at most, and marked partial.
TEST_F(CarvingKinds, EveryKindEndsWhereItsOwnStructureEnds)
{
    const std::vector<Row> rows = Rows();
    ASSERT_EQ(rows.size(), 31u);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name + " at " + std::to_string(row.offset));
        const std::string original = Original(row.name);
        ASSERT_FALSE(original.empty());
        const CarvedFile* file = At(row.offset);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(Extension(file->name), Extension(row.name));
        if (row.whole) {
            EXPECT_EQ(file->data.size(), original.size());
            EXPECT_EQ(Sha(file->data), Sha(original));
            EXPECT_FALSE(file->partial);
        } else {
            EXPECT_TRUE(file->partial);
            ASSERT_LE(file->data.size(), row.held);
            EXPECT_GT(file->data.size(), row.held / 2);
            EXPECT_EQ(Sha(file->data), Sha(original.substr(0, file->data.size())));
        }
    }
}

TEST_F(CarvingKinds, EverythingPhotorecRecoversWholeIsRecoveredWhole)
{
    if (!image_test::HasTool("photorec"))
        GTEST_SKIP() << "photorec (testdisk) is not installed";
    std::vector<std::string> ours;
    for (const CarvedFile& file : s_carved)
        ours.push_back(Sha(file.data));
    unsigned whole = 0;
    for (const std::string& hash : PhotorecHashes((s_dir / "kinds.img").string())) {
        for (const Row& row : Rows()) {
            if (!row.whole || Sha(Original(row.name)) != hash)
                continue;
            ++whole;
            EXPECT_NE(std::find(ours.begin(), ours.end(), hash), ours.end()) << row.name;
        }
    }
    EXPECT_GT(whole, 0u) << "photorec recovered none of the originals whole";
}

} // namespace

} // namespace
} // namespace carving_image_test
