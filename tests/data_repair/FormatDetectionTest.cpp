/*
 * Checks how a file name and the file's bytes together decide a category and a format name. Small
 * builders make short buffers that carry a signature, and a table feeds each name and buffer to
 * DetectCategory and DetectFormat, which must both match the row. Further tests tie the routes
 * taken by name alone to the list of routed extensions, and probe the limits of the MP3 and M4A
 * signature checks. Nothing is read from disk, so the names need not exist.
 */
#include <gtest/gtest.h>

#include <set>

#include "FormatDetection.h"

namespace format_detection_test {
namespace {

using namespace data_repair;
using namespace data_repair::common;

namespace {

// Takes ints so that character and hex literals can mix in one list; each value is cut to its low
// 8 bits.
ByteBuffer Bytes(std::initializer_list<int> values)
{
    ByteBuffer bytes;
    for (int v : values)
        bytes.push_back(std::uint8_t(v));
    return bytes;
}

// A size larger than the text pads it with zero bytes, and a smaller one never cuts it:
// "PK\x03\x04" with 30 gives 4 signature bytes and 26 zeros, the length of a ZIP local header
// without its name.
ByteBuffer Text(const std::string& text, std::size_t size = 0)
{
    ByteBuffer bytes(text.begin(), text.end());
    if (bytes.size() < size)
        bytes.resize(size);
    return bytes;
}

// Builds one whole ftyp box. The size field of 20 holds only for a brand of four characters: 4
// size + 4 "ftyp" + 4 brand + 4 version + 4 for the compatible brand "isom". Shorter brands
// therefore need their spaces, as in "qt  ".
ByteBuffer Ftyp(const std::string& brand)
{
    ByteBuffer bytes = Bytes({0, 0, 0, 20});
    for (char c : "ftyp" + brand + std::string(4, '\0') + "isom")
        bytes.push_back(std::uint8_t(c));
    return bytes;
}

// The compound-file signature padded to one 512-byte sector, then the stream name in UTF-16LE,
// each ASCII character followed by a zero byte. "Workbook" thus fills bytes 512 to 527. There is
// no real directory, so only the name's bytes can tell the kinds apart.
ByteBuffer CompoundWith(const std::string& stream)
{
    ByteBuffer bytes = Bytes({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1});
    bytes.resize(512);
    for (char c : stream) {
        bytes.push_back(std::uint8_t(c));
        bytes.push_back(0);
    }
    return bytes;
}

// One row of the table: the name and bytes go in, the category and format must come out.
struct Case {
    const char* name;
    ByteBuffer bytes;
    RepairCategory category;
    const char* format;
};

} // namespace

TEST(Detection, EdgeCasesByNameAndBytes)
{
    // The explicit length 12 keeps the zero size field; without it the string would end after
    // "RIFF".
    ByteBuffer ts(600), tsLoose(600), riffAvi = Text(std::string("RIFF\0\0\0\0AVI ", 12));
    ts[0] = ts[188] = ts[376] = 0x47;
    // Transport stream packets are 188 bytes long, so 564 is the start of the fourth and the
    // third, at 376, has no sync byte. The table still expects Video for this buffer, but "mp4" in
    // place of "ts".
    tsLoose[0] = tsLoose[188] = tsLoose[564] = 0x47;
    // The signature of a ZIP's end record, which is how an archive without entries begins.
    const ByteBuffer zip4 = Bytes({'P', 'K', 5, 6});
    // A bare 7-byte ADTS header whose length field says 16 bytes, so the frame itself is not
    // there. The next buffer differs only in the MPEG version bit, F9 for F1.
    const ByteBuffer adts = Bytes({0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC});
    const ByteBuffer adts9 = Bytes({0xFF, 0xF9, 0x50, 0x80, 0x02, 0x1F, 0xFC});
    // Many rows pair a name with content that disagrees, to fix which one wins. "ID3" beats .jpg,
    // yet .mp3 beats a RIFF AVI, and .xls beats a WordDocument stream. Where the content says
    // nothing, the extension decides, and without one the answer is unknown.
    const Case cases[] = {
        {"a.mp3", {}, RepairCategory::Audio, "mp3"},
        {"empty", {}, RepairCategory::Unknown, "unknown"},
        {"x.bin", Text("ID3"), RepairCategory::Audio, "mp3"},
        {"x.jpg", Text("ID3"), RepairCategory::Audio, "mp3"},
        {"report.docx", Text("PK\x03\x04", 30), RepairCategory::Document, "docx"},
        {"report.bin", Text("PK\x03\x04", 30), RepairCategory::Archive, "zip"},
        {"old.bin", CompoundWith("Workbook"), RepairCategory::Document, "xls"},
        {"old.bin", CompoundWith("WordDocument"), RepairCategory::Document, "doc"},
        {"old.bin", CompoundWith("PowerPoint Document"), RepairCategory::Document, "ppt"},
        {"old.bin", CompoundWith("Nothing"), RepairCategory::Document, "doc"},
        {"old.xls", CompoundWith("WordDocument"), RepairCategory::Document, "xls"},
        {"x.cr3", Ftyp("crx "), RepairCategory::Photo, "cr3"},
        {"x", Ftyp("M4A "), RepairCategory::Audio, "m4a"},
        {"x.mov", Ftyp("qt  "), RepairCategory::Video, "mov"},
        {"x.bin", Ftyp("isom"), RepairCategory::Video, "mp4"},
        {"x.m4a", Ftyp("isom"), RepairCategory::Audio, "m4a"},
        {"x.jpeg", Bytes({0xFF, 0xD8, 0xFF}), RepairCategory::Photo, "jpeg"},
        {"x.JPG", Bytes({0xFF, 0xD8, 0xFF}), RepairCategory::Photo, "jpg"},
        {"x.mp3", riffAvi, RepairCategory::Audio, "mp3"},
        {"x", riffAvi, RepairCategory::Video, "avi"},
        {"x", ts, RepairCategory::Video, "ts"},
        {"x", tsLoose, RepairCategory::Video, "mp4"},
        {"x.xlsx", zip4, RepairCategory::Document, "xlsx"},
        {"x", adts, RepairCategory::Audio, "aac"},
        {"x", adts9, RepairCategory::Audio, "aac"},
        {"x.txt", Text("hello"), RepairCategory::Document, "txt"},
        {"x.zip", Text("hello"), RepairCategory::Archive, "zip"},
        {"x", Text("hello"), RepairCategory::Unknown, "unknown"},
        // A Java archive behind a launcher script, or a ZIP whose first header
        // is damaged: the local-header signature further in decides.
        {"x.jar", Text("#!/bin/sh\nexec java -jar\nPK\x03\x04"), RepairCategory::Archive, "jar"},
        {"x.run", Text("junkPK\x03\x04"), RepairCategory::Archive, "run"},
        {"x", Text("junkPK\x03\x05"), RepairCategory::Unknown, "unknown"},
        {"x", Text("%PDF-1.7"), RepairCategory::Document, "pdf"},
        {"x.doc", Text("{\\rtf1"), RepairCategory::Document, "rtf"},
        {"x", Text("GIF89a"), RepairCategory::Photo, "gif"},
        {"x.gif", Text("GIF87a"), RepairCategory::Photo, "gif"},
        {"x", Text("GIF88a"), RepairCategory::Unknown, "unknown"},
        {"x", Text("BM"), RepairCategory::Photo, "bmp"},
        {"x", Text(std::string("RIFF\0\0\0\0WAVE", 12)), RepairCategory::Audio, "wav"},
        {"x", Text("OggS"), RepairCategory::Audio, "ogg"},
        {"x.ogg", Text("OggS"), RepairCategory::Audio, "ogg"},
        {"x", Text("fLaC"), RepairCategory::Audio, "flac"},
        {"x", Text("FLV\x01"), RepairCategory::Video, "flv"},
        {"x", Bytes({0x1A, 0x45, 0xDF, 0xA3}), RepairCategory::Video, "mkv"},
        {"x", Bytes({0, 0, 1, 0xBA}), RepairCategory::Video, "mpeg"},
        {"x", Bytes({6, 0x0E, 0x2B, 0x34}), RepairCategory::Video, "mxf"},
        {"x", Bytes({0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C}),
         RepairCategory::Video, "asf"},
        {"x.wmv", Text("junk"), RepairCategory::Video, "wmv"},
        {"x.NEF", Text("junk"), RepairCategory::Photo, "nef"},
        {"x", Bytes({0xFF, 0xFB, 0x90, 0x00}), RepairCategory::Audio, "mp3"},
        {"x", Bytes({0xFF, 0xFB, 0xF0, 0x00}), RepairCategory::Unknown, "unknown"}, // bit-rate index 15
        {"x", Bytes({0xFF, 0xE9, 0x90, 0x00}), RepairCategory::Unknown, "unknown"}, // reserved version
    };
    // EXPECT rather than ASSERT lets one run report every row that fails; each message adds the
    // expected value that the other check covers.
    for (const Case& c : cases) {
        EXPECT_EQ(DetectCategory(c.name, c.bytes), c.category) << c.name << " " << c.format;
        EXPECT_EQ(DetectFormat(c.name, c.bytes), c.format) << c.name << " " << ToString(c.category);
    }
}

// Every name of a format routes by name as its own name does, and only names
// of one format are the same format: an MP4 is no QuickTime file, Ogg no
// Matroska.
TEST(Detection, OtherNamesOfAFormat)
{
    // Format and category are separate answers: m4a, m4b and m4v all belong to mp4, but the first
    // two route to Audio and the last to Video.
    const struct {
        const char* name;
        const char* format;
        RepairCategory category;
    } names[] = {
        {"jfif", "jpeg", RepairCategory::Photo}, {"jpe", "jpeg", RepairCategory::Photo},
        {"jpg", "jpeg", RepairCategory::Photo},  {"tif", "tiff", RepairCategory::Photo},
        {"opus", "ogg", RepairCategory::Audio},  {"oga", "ogg", RepairCategory::Audio},
        {"webm", "mkv", RepairCategory::Video},  {"mka", "mkv", RepairCategory::Video},
        {"m4b", "mp4", RepairCategory::Audio},   {"m4a", "mp4", RepairCategory::Audio},
        {"m4v", "mp4", RepairCategory::Video},
    };
    for (const auto& n : names) {
        EXPECT_EQ(FormatOfExtension(n.name), n.format) << n.name;
        EXPECT_TRUE(SameFormat(n.name, n.format)) << n.name;
        // Empty content leaves the extension as the only thing to decide by.
        EXPECT_EQ(DetectCategory(std::string("x.") + n.name, {}), n.category) << n.name;
    }
    // An extension that has no other name comes back as it is, and an empty one stays empty.
    EXPECT_EQ(FormatOfExtension("png"), "png");
    EXPECT_EQ(FormatOfExtension(""), "");
    for (const auto& [a, b] : {std::pair{"mov", "mp4"}, {"ogg", "mkv"}, {"jpg", "png"}, {"heic", "jpg"}, {"tif", "nef"}})
        EXPECT_FALSE(SameFormat(a, b)) << a << " " << b;
    // Content still decides: Ogg named .opus is Ogg, JPEG named .jfif is JPEG.
    EXPECT_EQ(DetectFormat("x.opus", Text("OggS")), "ogg");
    // The format here is "jpg", although FormatOfExtension gives "jpeg" for the same extension.
    EXPECT_EQ(DetectFormat("x.jfif", Bytes({0xFF, 0xD8, 0xFF})), "jpg");
    EXPECT_EQ(DetectCategory("x.webm", Bytes({0x1A, 0x45, 0xDF, 0xA3})), RepairCategory::Video);
    // Every name the detection routes by is listed once for the batch's
    // patterns, the other names of a format among them.
    std::set<std::string> routed;
    for (const ExtensionRoute& route : ExtensionsRoutedByName()) {
        // insert reports false for a name already in the set, so a duplicate route fails here.
        EXPECT_TRUE(routed.insert(route.extension).second) << route.extension;
        // The listed category must equal what detection gives for the bare name, so the list and
        // the routing cannot drift apart.
        EXPECT_EQ(route.category, DetectCategory("x." + route.extension, {})) << route.extension;
    }
    for (const char* name : {"jfif", "jpe", "opus", "oga", "webm", "mka", "m4b"})
        EXPECT_TRUE(routed.count(name)) << name;
}

TEST(Detection, SignatureHelpers)
{
    EXPECT_FALSE(HasMp3Signature(Text("ID")));
    EXPECT_TRUE(HasMp3Signature(Text("ID3")));
    // Three bytes of a frame header are too few; the table accepts the same start once a fourth
    // byte follows.
    EXPECT_FALSE(HasMp3Signature(Bytes({0xFF, 0xFB, 0x90})));
    // The 20-byte box is stretched with zeros so that "M4B " lands at offset 60, far behind the
    // brands the box itself holds.
    ByteBuffer late = Ftyp("isom");
    late.resize(60);
    for (char c : std::string("M4B "))
        late.push_back(std::uint8_t(c));
    EXPECT_TRUE(HasM4aFtypSignature(late)); // the word at 60 still counts
    // One more zero pushes the brand to offset 61, and it must no longer be found.
    late.insert(late.end() - 4, 0);
    EXPECT_FALSE(HasM4aFtypSignature(late));
}

} // namespace
} // namespace format_detection_test
