/*
 * Checks the feature and size files in the data folder against the code that reads them. The
 * fixture loads Feature.txt into a BCMakeFeature, and carvedAs then picks a record for hand-built
 * 512-byte sectors by going through the loaded list in the order a carver would. A type filter set
 * on the same object changes which records that list holds. DeepConfig.txt is loaded separately
 * and asked for size limits.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/carve/bc_make_feature.h"

namespace make_feature_shipped_data_test {
namespace {

namespace {

// The path is joined from adjacent string literals, so VEMTRA_DATA_DIR has to expand to a quoted
// string.
const std::string kDataDir = VEMTRA_DATA_DIR "/Data/";

std::string utf8(const BString& s) { return Utf16ToUtf8(s.Buffer(), s.Length()); }

// Counts whole lines and accepts a carriage return left at the end, since getline strips just the
// line feed. Case and spaces must match exactly, so a marker written as "[node]" is not counted
// even if the loader accepts it. A file that does not open gives 0.
int countLines(const std::string& path, const std::string& line)
{
    std::ifstream in(path);
    int n = 0;
    for (std::string l; std::getline(in, l);)
        n += l == line || l == line + "\r";
    return n;
}

// A record fits when each of its head items finds its value in the sector; an item past the
// sector's end is a mismatch. Other kinds of item are skipped, and a record without any head item
// is refused, as it would otherwise fit every sector.
bool matches(const BFileFeature* record, const std::vector<uint8_t>& sector)
{
    unsigned heads = 0;
    for (unsigned i = 0; i < record->items.count; ++i) {
        const BFeatureItem* item = record->items.GetAt(i);
        if (item->kind != BFeatureHead)
            continue;
        ++heads;
        if (item->offset >= sector.size() || sector[item->offset] != item->value)
            return false;
    }
    return heads != 0;
}

// The record a carver takes for a sector: those keyed by the sector's first
// two bytes, then by its first byte, then the rest, each in file order.
std::string carvedAs(BList<BFileFeature*>* list, const std::vector<uint8_t>& sector)
{
    // Gives the values a record demands at offsets 0 and 1, with -1 where it demands none. The -1
    // lies outside the byte range, so a demanded zero, as in the MP4 heads, still counts as a key.
    // If an offset is listed twice, the later item wins.
    auto keyBytes = [](const BFileFeature* r) {
        int at0 = -1, at1 = -1;
        for (unsigned i = 0; i < r->items.count; ++i) {
            const BFeatureItem* item = r->items.GetAt(i);
            if (item->kind == BFeatureHead && item->offset == 0)
                at0 = item->value;
            if (item->kind == BFeatureHead && item->offset == 1)
                at1 = item->value;
        }
        return std::pair{at0, at1};
    };
    // The three conditions split the records without overlap. A record keyed by two bytes is
    // therefore tried before one keyed by the first byte alone, even if it stands later in the
    // file. A record that fixes byte 1 but not byte 0 waits for the last pass. The sector needs at
    // least two bytes.
    for (int pass = 0; pass < 3; ++pass) {
        for (unsigned i = 0; i < list->count; ++i) {
            const BFileFeature* r = list->GetAt(i);
            const auto [at0, at1] = keyBytes(r);
            const bool inPass = pass == 0   ? at0 >= 0 && at1 >= 0 && at0 == sector[0] && at1 == sector[1]
                                : pass == 1 ? at0 >= 0 && at1 < 0 && at0 == sector[0]
                                            : at0 < 0;
            if (inPass && matches(r, sector))
                return utf8(r->exName);
        }
    }
    return "";
}

// Lays the parts over 512 zero bytes, a later part overwriting an earlier one. Each part must end
// within the 512 bytes, because the index is not checked. Bytes that no part covers stay zero, and
// the rows that expect no match rely on that too.
std::vector<uint8_t> sector(std::initializer_list<std::pair<size_t, std::string>> parts)
{
    std::vector<uint8_t> s(512, 0);
    for (const auto& [at, bytes] : parts)
        for (size_t i = 0; i < bytes.size(); ++i)
            s[at + i] = uint8_t(bytes[i]);
    return s;
}

// Builds a string that may hold zero bytes, which a plain literal passed as a C string would lose
// at the first zero. Returning std::string lets a row join raw bytes and text with +; sector turns
// the chars back into unsigned values.
std::string bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s.push_back(char(v));
    return s;
}

class ShippedFeatureFile : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so the tests can count on loaded
    // records. Each test gets its own features object, and a type filter set in one does not reach
    // another.
    void SetUp() override { ASSERT_TRUE(features.LoadText(BString((kDataDir + "Feature.txt").c_str()))); }
    BCMakeFeature features;
};

TEST_F(ShippedFeatureFile, EveryRecordLoadsWithSensibleLimits)
{
    BList<BFileFeature*>* list = features.GetFeatureList();
    ASSERT_NE(list, nullptr);
    // The loader leaves out malformed records without an error, so the count is held against the
    // [NODE] lines in the file. A shipped record with a typing mistake shows up here as a
    // difference.
    EXPECT_EQ(int(list->count), countLines(kDataDir + "Feature.txt", "[NODE]"));
    for (unsigned i = 0; i < list->count; ++i) {
        const BFileFeature* r = list->GetAt(i);
        SCOPED_TRACE(utf8(r->exName));
        EXPECT_FALSE(r->exName.IsEmpty());
        EXPECT_EQ(r->exName.IndexOf(u'.'), BString::npos);
        EXPECT_GT(r->minSize, 0u);
        EXPECT_LT(r->minSize, r->maxSize);
        EXPECT_GE(r->items.count, 3u);
        // Tail items are held to the same limit as head items. For a head item at 512 or beyond,
        // matches would refuse any sector built here, and the record could never be chosen.
        for (unsigned k = 0; k < r->items.count; ++k)
            EXPECT_LT(r->items.GetAt(k)->offset, 512u) << "head bytes must lie in the first sector";
    }
}

struct HeadCase {
    const char* what;
    std::vector<uint8_t> head;
    const char* ext; // "" when no record may claim the sector
};

// Each row is judged on its own, with no type filter set. The expected extension is that of the
// first fitting record in carvedAs's order, so where several types share a head the row names the
// one that comes first: the Office Open XML sector gives docx here and xlsx in the next test.
TEST_F(ShippedFeatureFile, RealFileHeadsAreCarvedAsTheirType)
{
    // The transport stream rows depend on packet spacing. Plain packets are 188 bytes long, so
    // 0x47 returns at 188 and 376; BDAV puts four bytes before each packet, which moves it to 4,
    // 196 and 388. The out-of-step row has its second 0x47 at 189, leaving a zero at 188.
    const std::string pat = bytes({0x47, 0x40, 0x00, 0x10, 0x00, 0x00, 0xB0, 0x0D});
    const std::string sdt = bytes({0x47, 0x40, 0x11, 0x10, 0x00, 0x42, 0xF0, 0x25});
    const std::string pmt = bytes({0x47, 0x50, 0x00, 0x10, 0x00, 0x02, 0xB0, 0x12});
    const std::string asf = bytes({0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00,
                                   0x62, 0xCE, 0x6C});
    const std::string ole = bytes({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1});
    const std::string oleTail = bytes({0x3E, 0x00, 0x03, 0x00, 0xFE, 0xFF, 0x09, 0x00, 0x06, 0x00});
    // The start of a ZIP local file header. The rows add the name length at offset 26 and the name
    // at 30: 9 for "hello.txt", 0x13 = 19 for "[Content_Types].xml", 8 for "mimetype". With no
    // extra field, the content of the mimetype entry begins right after its name, at 38.
    const std::string local = bytes({0x50, 0x4B, 0x03, 0x04, 0x14, 0x00, 0x06, 0x00, 0x08, 0x00});
    // Several rows that expect "" sit very close to an accepted head. The first Ogg page has 2 at
    // offset 5 and the later one 0; the first MPEG program stream pack is followed by 0xBB at
    // offset 17 and the later one by 0xE0. A record that drops such a byte would start a new file
    // in the middle of another.
    const HeadCase cases[] = {
        {"JPEG/JFIF", sector({{0, bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10}) + "JFIF"}}), "jpg"},
        {"JPEG/Exif", sector({{0, bytes({0xFF, 0xD8, 0xFF, 0xE1, 0x12, 0x34}) + "Exif"}}), "jpg"},
        {"PNG", sector({{0, bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D}) + "IHDR"}}), "png"},
        {"GIF87a", sector({{0, "GIF87a"}}), "gif"},
        {"GIF89a", sector({{0, "GIF89a"}}), "gif"},
        {"BMP", sector({{0, "BM" + bytes({0x36, 0x00, 0x0C, 0x00, 0, 0, 0, 0, 0x36, 0, 0, 0, 0x28, 0, 0, 0})}}), "bmp"},
        {"TIFF little-endian", sector({{0, bytes({'I', 'I', 0x2A, 0, 8, 0, 0, 0})}}), "tif"},
        {"TIFF big-endian", sector({{0, bytes({'M', 'M', 0, 0x2A, 0, 0, 0, 8})}}), "tif"},
        {"Canon CR2", sector({{0, bytes({'I', 'I', 0x2A, 0, 0x10, 0, 0, 0, 'C', 'R', 2, 0})}}), "cr2"},
        {"Canon CR3", sector({{0, bytes({0, 0, 0, 0x18}) + "ftypcrx " + bytes({0, 0, 0, 1}) + "crx isom"}}), "cr3"},
        {"Olympus ORF", sector({{0, "IIRO" + bytes({8, 0, 0, 0})}}), "orf"},
        {"Panasonic RW2", sector({{0, bytes({'I', 'I', 'U', 0, 0x18, 0, 0, 0})}}), "rw2"},
        {"Fujifilm RAF", sector({{0, "FUJIFILMCCD-RAW 0201FF383501"}}), "raf"},
        // TIFF-shaped RAW files have nothing at a fixed place to tell them apart.
        {"Nikon NEF", sector({{0, bytes({'M', 'M', 0, 0x2A, 0, 0, 0, 8})}}), "tif"},
        {"Sony ARW / DNG", sector({{0, bytes({'I', 'I', 0x2A, 0, 8, 0, 0, 0})}}), "tif"},
        {"PDF", sector({{0, "%PDF-1.7\n%"}}), "pdf"},
        {"RTF", sector({{0, "{\\rtf1\\ansi\\deff0"}}), "rtf"},
        {"ZIP", sector({{0, local}, {26, bytes({9, 0, 0, 0})}, {30, "hello.txt"}}), "zip"},
        {"Office Open XML", sector({{0, local}, {26, bytes({0x13, 0, 0, 0})}, {30, "[Content_Types].xml"}}), "docx"},
        {"OpenDocument text",
         sector({{0, local}, {26, bytes({8, 0, 0, 0})}, {30, "mimetypeapplication/vnd.oasis.opendocument.text"}}),
         "odt"},
        {"OpenDocument spreadsheet",
         sector({{0, local},
                 {26, bytes({8, 0, 0, 0})},
                 {30, "mimetypeapplication/vnd.oasis.opendocument.spreadsheet"}}),
         "ods"},
        {"Compound document", sector({{0, ole}, {24, oleTail}}), "doc"},
        {"MP3 with ID3v2.3", sector({{0, "ID3" + bytes({3, 0, 0, 0, 0, 0x0F, 0x76})}}), "mp3"},
        {"MP3 with ID3v2.4", sector({{0, "ID3" + bytes({4, 0, 0, 0, 0, 0x21, 0x76})}}), "mp3"},
        {"WAV", sector({{0, "RIFF" + bytes({0x24, 0x08, 0, 0}) + "WAVEfmt " + bytes({0x10, 0, 0, 0})}}), "wav"},
        {"WebP lossy", sector({{0, "RIFF" + bytes({0x5A, 0x1C, 0, 0}) + "WEBPVP8 "}}), "webp"},
        {"WebP lossless", sector({{0, "RIFF" + bytes({0x1A, 0x09, 0, 0}) + "WEBPVP8L"}}), "webp"},
        {"WebP extended", sector({{0, "RIFF" + bytes({0x4E, 0x30, 0, 0}) + "WEBPVP8X"}}), "webp"},
        {"Ogg, first page of a stream", sector({{0, "OggS" + bytes({0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0})}}), "ogg"},
        {"FLAC", sector({{0, "fLaC" + bytes({0x00, 0, 0, 0x22, 0x10, 0x00})}}), "flac"},
        {"FLAC, last metadata block", sector({{0, "fLaC" + bytes({0x80, 0, 0, 0x22})}}), "flac"},
        {"M4A", sector({{0, bytes({0, 0, 0, 0x20}) + "ftypM4A " + bytes({0, 0, 0, 0}) + "M4A mp42isom"}}), "m4a"},
        {"MP4 isom", sector({{0, bytes({0, 0, 0, 0x20}) + "ftypisom" + bytes({0, 0, 2, 0}) + "isomiso2avc1mp41"}}), "mp4"},
        {"MP4 mp42", sector({{0, bytes({0, 0, 0, 0x18}) + "ftypmp42" + bytes({0, 0, 0, 0}) + "mp42isom"}}), "mp4"},
        {"QuickTime MOV", sector({{0, bytes({0, 0, 0, 0x14}) + "ftypqt  " + bytes({0, 0, 2, 0}) + "qt  "}}), "mov"},
        {"3GP", sector({{0, bytes({0, 0, 0, 0x18}) + "ftyp3gp4" + bytes({0, 0, 2, 0}) + "isom3gp4"}}), "3gp"},
        {"AVI", sector({{0, "RIFF" + bytes({0x10, 0, 1, 0}) + "AVI LIST"}}), "avi"},
        {"Matroska", sector({{0, bytes({0x1A, 0x45, 0xDF, 0xA3, 0xA3, 0x42, 0x86, 0x81, 0x01})}}), "mkv"},
        {"FLV", sector({{0, "FLV" + bytes({1, 5, 0, 0, 0, 9, 0, 0, 0, 0})}}), "flv"},
        {"MPEG program stream",
         sector({{0, bytes({0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xF8, 0, 0, 1, 0xBB})}}),
         "mpg"},
        {"MPEG-1 program stream (VideoCD)",
         sector({{0, bytes({0, 0, 1, 0xBA, 0x21, 0, 1, 0, 1, 0x80, 0x1B, 0x91, 0, 0, 1, 0xBB})}}),
         "mpg"},
        {"MPEG transport stream", sector({{0, pat}, {188, bytes({0x47, 0x50, 0x00, 0x10})}, {376, bytes({0x47})}}), "ts"},
        {"BDAV transport stream",
         sector({{0, bytes({0x00, 0x12, 0x34, 0x56})}, {4, pat}, {196, bytes({0x47})}, {388, bytes({0x47})}}),
         "m2ts"},
        // Common muxers open with the service description or the program map.
        {"transport stream, SDT first", sector({{0, sdt}, {188, pat}, {376, pmt}}), "ts"},
        {"transport stream, PMT first", sector({{0, pmt}, {188, bytes({0x47, 0x41, 0x00, 0x30})}, {376, bytes({0x47})}}),
         "ts"},
        {"transport stream, PMT of another PID",
         sector({{0, bytes({0x47, 0x40, 0x42, 0x10, 0x00, 0x02, 0xB0, 0x17})}, {188, bytes({0x47})}, {376, bytes({0x47})}}),
         "ts"},
        {"BDAV transport stream, SDT first",
         sector({{0, bytes({0x0E, 0xBF, 0x46, 0x22})}, {4, sdt}, {196, bytes({0x47})}, {388, bytes({0x47})}}), "m2ts"},
        {"BDAV transport stream, PMT first",
         sector({{0, bytes({0x37, 0x99, 0x16, 0x6D})},
                 {4, bytes({0x47, 0x41, 0x00, 0x10, 0x00, 0x02, 0xB0, 0x1E})},
                 {196, bytes({0x47})},
                 {388, bytes({0x47})}}),
         "m2ts"},
        {"ASF / WMV", sector({{0, asf}, {16, bytes({0x4F, 0x15, 0, 0})}}), "wmv"},
        {"7z", sector({{0, bytes({'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0, 4})}}), "7z"},
        {"RAR 4", sector({{0, "Rar!" + bytes({0x1A, 0x07, 0x00})}}), "rar"},
        {"RAR 5", sector({{0, "Rar!" + bytes({0x1A, 0x07, 0x01, 0x00})}}), "rar"},
        // Inside a file, not at its start.
        {"zero-filled sector", sector({}), ""},
        {"later transport packet", sector({{0, bytes({0x47, 0x01, 0x00, 0x15})}, {188, bytes({0x47})}, {376, bytes({0x47})}}), ""},
        {"later SDT", sector({{0, bytes({0x47, 0x40, 0x11, 0x13, 0x00, 0x42, 0xF0})}, {188, pat}, {376, pmt}}), ""},
        {"later PMT", sector({{0, bytes({0x47, 0x50, 0x00, 0x1A, 0x00, 0x02, 0xB0})}, {188, pat}, {376, pmt}}), ""},
        {"SDT without the next packets", sector({{0, sdt}}), ""},
        {"PMT, the second packet out of step", sector({{0, pmt}, {189, bytes({0x47})}, {376, bytes({0x47})}}), ""},
        {"later program stream pack", sector({{0, bytes({0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xF8, 0, 0, 1, 0xE0})}}), ""},
        {"later MPEG-1 pack", sector({{0, bytes({0, 0, 1, 0xBA, 0x21, 0, 1, 0, 1, 0x80, 0x1B, 0x91, 0, 0, 1, 0xE0})}}), ""},
        {"later Ogg page", sector({{0, "OggS" + bytes({0, 0x00, 0x40, 0x1F, 0, 0, 0, 0, 0, 0})}}), ""},
        {"OpenDML AVI extension", sector({{0, "RIFF" + bytes({0x10, 0, 1, 0}) + "AVIXLIST"}}), ""},
    };
    // EXPECT and not ASSERT, so one wrong row does not hide the rest. The comparison is by
    // content, as carvedAs returns a std::string.
    for (const HeadCase& c : cases)
        EXPECT_EQ(carvedAs(features.GetFeatureList(), c.head), c.ext) << c.what;
}

TEST_F(ShippedFeatureFile, RecordsSharingAFirstSectorSplitByTheChosenTypes)
{
    const std::vector<uint8_t> ooxml =
        sector({{0, bytes({0x50, 0x4B, 0x03, 0x04, 0x14, 0x00})}, {26, bytes({0x13, 0})}, {30, "[Content_Types].xml"}});
    // The names are given in capitals and the record found is "xlsx", so the filter must ignore
    // case. ZIP is chosen as well, and the sector must still not be carved as a plain archive. The
    // filter has to be set before GetFeatureList is called.
    BList<BString> types;
    types.Append(BString("XLSX"));
    types.Append(BString("ZIP"));
    features.SetFileType(&types);
    EXPECT_EQ(carvedAs(features.GetFeatureList(), ooxml), "xlsx");
}

TEST(ShippedDeepConfig, HasLimitsForEveryTypeSpecificCarver)
{
    BCMakeFeature sizes;
    ASSERT_TRUE(sizes.LoadText(BString((kDataDir + "DeepConfig.txt").c_str())));
    for (const char* type : {"JPG", "BMP", "DOC", "XLS"}) {
        // Reset for each type, so limits from the previous one cannot pass for an answer, and a
        // call that returns true without filling them in fails the check on min.
        unsigned min = 0, max = 0;
        EXPECT_TRUE(sizes.GetFileTypeSize(BString(type), min, max)) << type;
        EXPECT_GT(min, 0u) << type;
        EXPECT_LT(min, max) << type;
    }
}

} // namespace

} // namespace
} // namespace make_feature_shipped_data_test
