/*
 * Runs photo analysis and repair on files built byte by byte, so that expected offsets, lengths
 * and finding orders can be worked out from the literals. Most checks write the bytes into a
 * temporary folder through the fixture's Analyze or Repair and compare the report that comes back.
 * Others call the static parsers of PhotoRepairFeature directly on a buffer, with no file
 * involved. The folder is the only state the helpers share, and it lasts for one test. Exact
 * confidence values and messages are part of what is checked, so a change to scoring or wording
 * shows up here.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <zlib.h>

#include "BinaryUtil.h"
#include "PhotoRepairFeature.h"

namespace photo_analysis_test {
namespace {

namespace fs = std::filesystem;
using namespace data_repair;
using data_repair::features::JpegStructure;
using data_repair::features::PhotoRepairFeature;

namespace {

// Gives each test a new folder. The file name passed to the helpers matters, because its extension
// takes part in choosing the format when the content does not settle it.
class PhotoAnalysis : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so the pattern must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/vemtra-photo-XXXXXX";
        folder_ = ::mkdtemp(pattern);
    }
    // Takes repaired files along as well, since the output directory lies inside the folder.
    void TearDown() override { fs::remove_all(folder_); }

    RepairItemReport Analyze(const std::string& name, const ByteBuffer& bytes, const std::string& sample = "")
    {
        const fs::path path = folder_ / name;
        // The stream is a temporary that ends with this statement, so the bytes are flushed and
        // the file closed before analysis opens it. Reusing a name truncates the earlier file.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        RepairOptions options;
        options.input.path = path.string();
        options.sample.path = sample;
        options.mode = RepairMode::AnalyzeOnly;
        return PhotoRepairFeature().Analyze(options, nullptr);
    }

    RepairItemReport Repair(const std::string& name, const ByteBuffer& bytes)
    {
        const fs::path path = folder_ / name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        RepairOptions options;
        options.input.path = path.string();
        // The directory is only named, not created, so a test can tell from its absence that a
        // failed repair wrote nothing.
        options.outputDirectory = (folder_ / "out").string();
        return PhotoRepairFeature().Repair(options, nullptr);
    }

    fs::path folder_;
};

// Takes ints so that characters, hex values and computed bytes can be mixed without casts. Each
// value is cut to its low 8 bits.
ByteBuffer Bytes(std::initializer_list<int> values)
{
    ByteBuffer bytes;
    for (int v : values)
        bytes.push_back(std::uint8_t(v));
    return bytes;
}

std::vector<std::string> Kinds(const RepairItemReport& report)
{
    std::vector<std::string> kinds;
    for (const RepairFinding& finding : report.findings)
        kinds.push_back(ToString(finding.kind));
    return kinds;
}

// A minimal PNG chunk with a correct checksum unless told otherwise.
void Chunk(ByteBuffer* png, const std::string& type, const ByteBuffer& data, bool goodCrc = true);

} // namespace

namespace {
// Writes length, type, data and checksum, so a chunk is 12 bytes longer than its data: an IHDR
// with 13 bytes takes 25. The type must have exactly four characters, because the checksum's
// length counts on it.
void Chunk(ByteBuffer* png, const std::string& type, const ByteBuffer& data, bool goodCrc)
{
    binary::WriteBe32(png, std::uint32_t(data.size()));
    // Noted after the length has been written, since a PNG checksum covers the type and the data
    // but not the length.
    const std::size_t typeAt = png->size();
    binary::AppendAscii(png, type);
    binary::AppendBytes(png, data);
    std::uint32_t crc = std::uint32_t(crc32(0, png->data() + typeAt, uInt(4 + data.size())));
    // The complement differs from the right checksum in every bit, so it can never match by
    // chance.
    binary::WriteBe32(png, goodCrc ? crc : ~crc);
}

ByteBuffer PngSignature()
{
    return Bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
}
} // namespace

TEST_F(PhotoAnalysis, DispatchAndFailures)
{
    // An empty file is an error with a finding of its own, and the report asks for a sample.
    RepairItemReport report = Analyze("empty.jpg", {});
    EXPECT_EQ(report.result.code, 20);
    EXPECT_EQ(report.result.message, "input file is empty");
    ASSERT_EQ(report.findings.size(), 1u);
    EXPECT_EQ(report.findings[0].severity, FindingSeverity::Error);
    EXPECT_TRUE(report.sampleRequired);

    // A ZIP signature outweighs the .jpg name: the content is recognised as something other than a
    // photo and refused.
    report = Analyze("archive.jpg", Bytes({'P', 'K', 3, 4, 0, 0}));
    EXPECT_EQ(report.result.code, 20);
    EXPECT_EQ(report.result.message, "input content is not a photo container");

    ByteBuffer riff = Bytes({'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A'});
    report = Analyze("short.jpg", riff); // 10 bytes: not a container, so JPEG by its name
    EXPECT_EQ(report.format, "jpg");

    // A complete but empty JPEG with a PNG signature behind it. The PNG wins over both the leading
    // SOI and the file name.
    ByteBuffer jpegWithPng = Bytes({0xFF, 0xD8, 0xFF, 0xD9});
    binary::AppendBytes(&jpegWithPng, PngSignature());
    EXPECT_EQ(Analyze("x.jpg", jpegWithPng).format, "png");

    report = Analyze("x.dat", Bytes({1, 2, 3}));
    EXPECT_EQ(report.result.code, 20);
    EXPECT_EQ(report.result.message, "unsupported photo format");
    // The same four bytes under a RAW name are not accepted as a JPEG. They end with 24, the code
    // that the .cr2 of zeros gets in RawAndTiffContainers.
    EXPECT_EQ(Analyze("x.nef", Bytes({0xFF, 0xD8, 0xFF, 0xD9})).result.code, 24);

    // Built without the helper, which would create the file. The mode is not set here either, yet
    // the report must say AnalyzeOnly.
    RepairOptions missing;
    missing.input.path = (folder_ / "missing.jpg").string();
    report = PhotoRepairFeature().Analyze(missing, nullptr);
    EXPECT_EQ(report.result.code, 2);
    EXPECT_EQ(report.result.message, "failed to open input file: no such file or directory");
    EXPECT_EQ(report.mode, RepairMode::AnalyzeOnly);
    EXPECT_EQ(report.category, RepairCategory::Photo);
}

TEST_F(PhotoAnalysis, JpegMarkerWalk)
{
    // APP1 whose length runs past the end.
    ByteBuffer app1 = Bytes({0xFF, 0xD8, 0xFF, 0xE1, 0x40, 0x00, 'E', 'x'});
    // The length 0x4000 asks for 16,384 bytes in a file of 8. The error is placed at 2, the FF of
    // the marker, not at the length field.
    const JpegStructure overLong = PhotoRepairFeature::ScanJpegStructure(app1);
    EXPECT_TRUE(overLong.markerStreamInvalid);
    EXPECT_EQ(overLong.badMarker, 0xE1);
    EXPECT_EQ(overLong.errorOffset, 2u);
    RepairItemReport report = Analyze("a.jpg", app1);
    // The order is part of the check, and missing-metadata is expected twice.
    EXPECT_EQ(Kinds(report), (std::vector<std::string>{"missing-footer", "invalid-structure", "header-corruption",
                                                       "missing-metadata", "missing-metadata", "missing-scan"}));
    EXPECT_EQ(report.findings[1].offset, 2u);
    EXPECT_TRUE(report.result.ok);
    EXPECT_DOUBLE_EQ(report.confidence, 0.68);
    EXPECT_TRUE(report.sampleRequired);

    // A JPG segment (C8) with a valid length, then a scan.
    ByteBuffer jpg = Bytes({0xFF, 0xD8, 0xFF, 0xC8, 0x00, 0x04, 0x00, 0x00, 0xFF, 0xDA, 0x00, 0x02, 0x11,
                            0xFF, 0xD3, 0x22, 0xFF, 0xD9});
    // The C8 segment runs from 2 to 8 (two marker bytes plus a length of 4), so the walk can step
    // over it and go on. SOS at 8 with length 2 puts the scan data at 12, the restart marker FF D3
    // at 13 and the end marker at 16.
    const JpegStructure unknown = PhotoRepairFeature::ScanJpegStructure(jpg);
    EXPECT_TRUE(unknown.unknownMarker);
    EXPECT_EQ(unknown.badMarker, 0xC8);
    EXPECT_EQ(unknown.errorOffset, 2u);
    EXPECT_EQ(unknown.sosOffset, 8u);
    EXPECT_EQ(unknown.scanDataOffset, 12u);
    EXPECT_EQ(unknown.lastRestartOffset, 13u);
    EXPECT_EQ(unknown.eoi, 16u);
    report = Analyze("c8.jpg", jpg);
    // The unknown marker comes first in the report, with a length of 2 for the marker's own two
    // bytes.
    ASSERT_FALSE(report.findings.empty());
    EXPECT_EQ(ToString(report.findings[0].kind), "invalid-marker");
    EXPECT_EQ(report.findings[0].offset, 2u);
    EXPECT_EQ(report.findings[0].length, 2u);

    // Without SOI the walk does not start; a D9 inside the SOS header is not the end.
    const JpegStructure none = PhotoRepairFeature::ScanJpegStructure(Bytes({1, 2, 0xFF, 0xD9}));
    EXPECT_EQ(none.soi, kNoPosition);
    EXPECT_EQ(none.eoi, 2u);
    EXPECT_EQ(none.stopOffset, 0u);
    // The SOS length 4 covers bytes 2 to 5, so the FF D9 at 4 belongs to the header. With length 2
    // in the next check the header ends at 4, and the same pair there is the end marker.
    EXPECT_EQ(PhotoRepairFeature::FindMainJpegEoi(Bytes({0xFF, 0xDA, 0x00, 0x04, 0xFF, 0xD9, 0x00})), kNoPosition);
    EXPECT_EQ(PhotoRepairFeature::FindMainJpegEoi(Bytes({0xFF, 0xDA, 0x00, 0x02, 0xFF, 0xD9})), 4u);
    // A thumbnail's scan and EOI inside APP1 are not the picture's: cut
    // after its own scan began, the picture has no EOI.
    const ByteBuffer thumbnailThenCut = Bytes({0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x0A, 0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02,
                                               0xFF, 0xD9, 0xFF, 0xDA, 0x00, 0x02, 0x12, 0x34});
    EXPECT_EQ(PhotoRepairFeature::FindMainJpegEoi(thumbnailThenCut), kNoPosition);
    // APP1 covers bytes 4 to 13, thumbnail included. The picture's own SOS is at 14 and its data
    // at 18; a plain search for FF DA would have stopped at 8.
    EXPECT_EQ(PhotoRepairFeature::ScanJpegStructure(thumbnailThenCut).scanDataOffset, 18u);

    // Segment lengths 0 and 1, and a length field cut by the end.
    for (const ByteBuffer& bad : {Bytes({0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x00, 0, 0}),
                                  Bytes({0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x01, 0, 0}),
                                  Bytes({0xFF, 0xD8, 0xFF, 0xDB, 0x00})}) {
        // A segment length counts its own two bytes, so 0 and 1 are impossible and give the walk
        // nowhere to go. It has to stop at the marker in all three cases.
        const JpegStructure s = PhotoRepairFeature::ScanJpegStructure(bad);
        EXPECT_TRUE(s.markerStreamInvalid);
        EXPECT_EQ(s.stopOffset, 2u);
    }
}

TEST_F(PhotoAnalysis, JpegWithoutSoiAndASample)
{
    const fs::path sample = folder_ / "sample.jpg";
    const ByteBuffer good = Bytes({0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0x11, 0xFF, 0xD9});
    std::ofstream(sample, std::ios::binary).write(reinterpret_cast<const char*>(good.data()), good.size());
    // Two stray bytes and an end marker. With a readable sample the missing SOI is a warning and
    // the result is Ok, whereas nosoi.jpg in PhotoAnalysisImageTest.cpp, with no sample, gets code
    // 20.
    RepairItemReport report = Analyze("headless.jpg", Bytes({0x11, 0x22, 0xFF, 0xD9}), sample.string());
    EXPECT_TRUE(report.result.ok);
    ASSERT_FALSE(report.findings.empty());
    EXPECT_EQ(report.findings[0].severity, FindingSeverity::Warning);
    // No "garbage before SOI" finding when there is no SOI at all.
    for (const RepairFinding& finding : report.findings)
        EXPECT_NE(finding.message, "garbage bytes before JPEG SOI marker");
    EXPECT_FALSE(report.sampleRequired);
    EXPECT_DOUBLE_EQ(report.confidence, 0.8);

    // A sample that cannot be opened gives the same message as a missing input but code 20, where
    // the missing input in DispatchAndFailures gives 2.
    report = Analyze("headless.jpg", Bytes({0x11}), (folder_ / "no-sample.jpg").string());
    EXPECT_EQ(report.result.code, 20);
    EXPECT_EQ(report.result.message, "failed to open input file: no such file or directory");
}

TEST_F(PhotoAnalysis, GifBmpAndPngEdges)
{
    // Header and screen descriptor only, 13 bytes, with the flags at 0 and so no colour table. The
    // blocks would start at 13, which is where the missing trailer is reported.
    ByteBuffer gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0};
    RepairItemReport report = Analyze("x.gif", gif);
    EXPECT_EQ(Kinds(report), (std::vector<std::string>{"missing-footer"}));
    EXPECT_EQ(report.findings[0].offset, gif.size());
    // An image whose LZW data holds 3B, cut before its end: still no trailer.
    binary::AppendBytes(&gif, Bytes({0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 3, 0x3B, 0x3B, 0x3B}));
    EXPECT_EQ(Kinds(Analyze("x.gif", gif)), (std::vector<std::string>{"missing-footer"}));
    // The zero ends the sub-blocks, and only then does a 3B count as the trailer. The file is now
    // 13 + 15 + 2 = 30 bytes long and the trailer stands at 29, not at one of the three 3B data
    // bytes.
    binary::AppendBytes(&gif, Bytes({0, 0x3B}));
    report = Analyze("x.gif", gif);
    EXPECT_TRUE(report.findings.empty());
    EXPECT_DOUBLE_EQ(report.confidence, 1.0);
    EXPECT_EQ(PhotoRepairFeature::WalkGifBlocks(gif, 0).trailer, gif.size() - 1);

    // A bare 14-byte file header whose declared size and pixel offset are both 14, so it agrees
    // with itself and brings no finding.
    ByteBuffer bmp = {'B', 'M', 14, 0, 0, 0, 0, 0, 0, 0, 14, 0, 0, 0};
    report = Analyze("x.bmp", bmp);
    EXPECT_TRUE(report.findings.empty());
    EXPECT_DOUBLE_EQ(report.confidence, 1.0);
    // A declared size of 0 gives bad-container-index. The pixel offset becomes 255 in a file of 14
    // bytes and gives invalid-structure.
    bmp[2] = 0;
    bmp[10] = 0xFF;
    EXPECT_EQ(Kinds(Analyze("x.bmp", bmp)), (std::vector<std::string>{"bad-container-index", "invalid-structure"}));
    EXPECT_EQ(Analyze("x.bmp", Bytes({'B', 'M', 0})).result.code, 27);

    ByteBuffer png = PngSignature();
    // Leaves 11 bytes after the signature, one fewer than even an empty chunk needs.
    binary::AppendBytes(&png, ByteBuffer(11, 0));
    report = Analyze("x.png", png); // 19 bytes
    EXPECT_TRUE(report.result.ok);
    EXPECT_EQ(Kinds(report), (std::vector<std::string>{"missing-header", "truncated-data", "missing-footer"}));

    png = PngSignature();
    // Both checksums are wrong, but the one in IHDR is a warning and the one in tEXt only
    // information. The IDAT bytes 1, 2 are no zlib stream and still bring no finding, so the
    // report has exactly two.
    Chunk(&png, "IHDR", ByteBuffer(13, 1), false);
    Chunk(&png, "tEXt", Bytes({'a', 0, 'b'}), false);
    Chunk(&png, "IDAT", Bytes({1, 2}));
    Chunk(&png, "IEND", {});
    report = Analyze("x.png", png);
    ASSERT_EQ(report.findings.size(), 2u);
    EXPECT_EQ(report.findings[0].severity, FindingSeverity::Warning);
    EXPECT_EQ(report.findings[0].message, "PNG chunk CRC mismatch in IHDR");
    EXPECT_EQ(report.findings[1].severity, FindingSeverity::Info);
    EXPECT_DOUBLE_EQ(report.confidence, 0.74);

    // Bytes overwritten where chunks should start (zeros read as an empty
    // chunk every 12 bytes) are one damaged stretch up to the next chunk
    // that proves itself; a stretch that runs to the end leaves no IEND.
    for (const bool chunksFollow : {true, false}) {
        SCOPED_TRACE(chunksFollow ? "chunks follow" : "zeros to the end");
        png = PngSignature();
        Chunk(&png, "IHDR", Bytes({0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0})); // one grey pixel
        const std::size_t zeros = png.size();
        // 4096 is 341 x 12 + 4, so stepping through the zeros as empty chunks would miss the start
        // of IDAT by four bytes. Finding the whole stretch takes a search for the next real chunk.
        png.resize(png.size() + 4096, 0);
        if (chunksFollow) {
            Chunk(&png, "IDAT", Bytes({1, 2}));
            Chunk(&png, "IEND", {});
        }
        report = Analyze("x.png", png);
        ASSERT_FALSE(report.findings.empty());
        EXPECT_EQ(report.findings[0].message, "damaged bytes where a PNG chunk should start");
        // The stretch starts right after IHDR, at 8 + 25 = 33, and is reported once with its full
        // length instead of once for every 12 zeros.
        EXPECT_EQ(report.findings[0].offset, zeros);
        EXPECT_EQ(report.findings[0].length, 4096u);
        const std::vector<std::string> expected =
            chunksFollow ? std::vector<std::string>{"invalid-structure"}
                         : std::vector<std::string>{"invalid-structure", "truncated-data", "missing-footer"};
        EXPECT_EQ(Kinds(report), expected);
    }

    // A chunk declaring 0xFFFFFFFF bytes is cut short, not followed.
    png = PngSignature();
    // In 32-bit arithmetic this length plus the chunk's 12 other bytes would wrap to 11 and look
    // like a short step forward. The file has 64 bytes in all.
    binary::WriteBe32(&png, 0xFFFFFFFF);
    binary::AppendAscii(&png, "IDAT");
    png.resize(64);
    report = Analyze("x.png", png);
    EXPECT_EQ(Kinds(report), (std::vector<std::string>{"truncated-data", "missing-header", "truncated-data",
                                                       "missing-footer"}));
    // The finding carries the length the chunk declares, not the number of bytes present.
    EXPECT_EQ(report.findings[0].length, 0xFFFFFFFFu);
}

TEST_F(PhotoAnalysis, HostileSizesFailWithinTheCap)
{
    // 2^31 x 2^31 pixels with a 100-byte IDAT cut short: the size is far over
    // the cap (and over 64 bits for some colour types), so nothing is allocated.
    for (std::uint8_t colourType : {2, 6}) {
        ByteBuffer png = PngSignature();
        ByteBuffer ihdr;
        binary::WriteBe32(&ihdr, 0x80000000u);
        binary::WriteBe32(&ihdr, 0x80000000u);
        // 2^31 x 2^31 is 2^62 pixels. At 3 bytes each (type 2) the size still fits in 64 unsigned
        // bits; at 4 bytes (type 6) it is exactly 2^64, which would wrap to 0 and slip under a
        // cap.
        binary::AppendBytes(&ihdr, Bytes({8, colourType, 0, 0, 0}));
        Chunk(&png, "IHDR", ihdr);
        // Declares 1000 bytes while only 100 follow, with no checksum and no IEND.
        binary::WriteBe32(&png, 1000);
        binary::AppendAscii(&png, "IDAT");
        binary::AppendBytes(&png, ByteBuffer(100, 0x78));
        const RepairItemReport report = Repair("huge.png", png);
        EXPECT_EQ(report.result.code, 24);
        EXPECT_EQ(report.result.message, "PNG pixel stream could not be reconstructed");
        EXPECT_FALSE(report.outputWritten);
    }
    // Checked after both rounds: refusing a picture must not even leave an output directory
    // behind.
    EXPECT_FALSE(fs::exists(folder_ / "out"));

    // JPEG segment lengths 0, 1 and 65,535 (running past the end): no
    // picture a decoder opens, so nothing is handed over.
    for (int length : {0, 1, 65535}) {
        const ByteBuffer jpeg = Bytes({0xFF, 0xD8, 0xFF, 0xDB, length >> 8, length & 0xFF, 1, 2, 3, 0xFF, 0xD9});
        const RepairItemReport report = Repair("segment.jpg", jpeg);
        EXPECT_EQ(report.result.code, 20) << length;
        EXPECT_FALSE(report.outputWritten);
        // A segment with an impossible length yields nothing at all, not a shortened piece.
        EXPECT_TRUE(PhotoRepairFeature::ExtractJpegSegments(jpeg, 0xDB).empty());
    }
}

TEST_F(PhotoAnalysis, RawAndTiffContainers)
{
    // Nothing in 40 zero bytes names a format, so cr2 in the report comes from the file name. The
    // missing preview is listed first, then the error that cannot be repaired.
    RepairItemReport report = Analyze("zeros.cr2", ByteBuffer(40, 0));
    EXPECT_EQ(report.result.code, 24);
    EXPECT_EQ(report.result.message, "no recoverable RAW/TIFF structure or embedded preview found");
    EXPECT_DOUBLE_EQ(report.confidence, 0.2);
    ASSERT_EQ(report.findings.size(), 2u);
    EXPECT_EQ(ToString(report.findings[0].kind), "missing-preview");
    EXPECT_EQ(report.findings[1].severity, FindingSeverity::Error);
    EXPECT_FALSE(report.findings[1].repairable);
    EXPECT_EQ(report.format, "cr2");

    // Sixteen spaces before the signature. The container must still be found, and the finding's
    // length has to be exactly those 16 bytes.
    ByteBuffer fuji(16, 0x20);
    binary::AppendAscii(&fuji, "FUJIFILMCCD-RAW 0201");
    fuji.resize(200);
    report = Analyze("x.raf", fuji);
    EXPECT_TRUE(report.result.ok);
    EXPECT_EQ(report.findings.back().message, "garbage bytes before RAW container signature");
    EXPECT_EQ(report.findings.back().length, 16u);
    EXPECT_DOUBLE_EQ(report.confidence, 0.62);

    // A TIFF whose first-IFD offset points past the end.
    ByteBuffer tiff = Bytes({'I', 'I', 0x2A, 0, 0xFF, 0xFF, 0, 0});
    tiff.resize(64);
    report = Analyze("x.tif", tiff);
    EXPECT_EQ(ToString(report.findings.back().kind), "bad-container-index");
    // The finding points to the offset field at 4, not to position 65,535 that the field names,
    // which lies outside the 64 bytes.
    EXPECT_EQ(report.findings.back().offset, 4u);

    // Inline values: two SHORTs in file order, in either byte order.
    std::vector<std::uint32_t> values;
    // Tag, type, count and value field, with type 3 for SHORT. Two SHORTs fit into the four value
    // bytes, so the reader needs no file data and gets an empty buffer.
    const features::TiffIfdEntry bits{258, 3, 2, 0x00080008};
    EXPECT_TRUE(PhotoRepairFeature::ReadTiffUnsignedArray({}, bits, true, 0, &values));
    EXPECT_EQ(values, (std::vector<std::uint32_t>{8, 8}));
    // With false the high half comes first: 0x00080010 gives 8, then 16. The equal halves of the
    // entry before could not show a mix-up of the order.
    EXPECT_TRUE(PhotoRepairFeature::ReadTiffUnsignedArray({}, {258, 3, 2, 0x00080010}, false, 0, &values));
    EXPECT_EQ(values, (std::vector<std::uint32_t>{8, 16}));
    // This count times 4 bytes does not fit in 32 bits, so the size has to be worked out wider and
    // refused. The next entry is refused for its type: 5 is a RATIONAL, not an unsigned integer.
    EXPECT_FALSE(PhotoRepairFeature::ReadTiffUnsignedArray({}, {273, 4, 0xFFFFFFFF, 8}, true, 0, &values));
    EXPECT_FALSE(PhotoRepairFeature::ReadTiffUnsignedArray({}, {273, 5, 1, 8}, true, 0, &values));
    EXPECT_FALSE(PhotoRepairFeature::ReadTiffUnsignedArray(ByteBuffer(16), {273, 4, 4, 20}, true, 8, &values));
    // Two LONGs take 8 bytes. Stored offset 16 is the end of this 16-byte buffer, and they fit
    // only with the 8 taken off it, in bytes 8 to 15. The call before asks for 16 bytes from 20 -
    // 8 = 12 and runs out.
    EXPECT_TRUE(PhotoRepairFeature::ReadTiffUnsignedArray(ByteBuffer(16), {273, 4, 2, 16}, true, 8, &values));
    EXPECT_EQ(PhotoRepairFeature::TiffTypeSize(14), 0u);
    EXPECT_EQ(PhotoRepairFeature::TiffTypeSize(12), 8u);
}

TEST_F(PhotoAnalysis, RawRepairsOnBuiltContainers)
{
    // Bytes that hold no directory are no picture, whatever the header says.
    ByteBuffer tiff = Bytes({'I', 'I', 0x2A, 0, 0, 0, 0, 0, 1, 0});
    tiff.resize(64);
    RepairItemReport report = Repair("nodir.tif", tiff);
    EXPECT_EQ(report.result.code, 24);
    EXPECT_TRUE(report.primaryArtifact.path.empty());

    // First-IFD offset 0 with the directory of a 1 x 1 grey picture at 8.
    tiff = Bytes({'I', 'I', 0x2A, 0, 0, 0, 0, 0});
    const std::uint32_t entries[][4] = {{256, 3, 1, 1}, {257, 3, 1, 1}, {258, 3, 1, 8},   {259, 3, 1, 1}, {262, 3, 1, 1},
                                        {273, 4, 1, 122}, {277, 3, 1, 1}, {278, 3, 1, 1}, {279, 4, 1, 1}};
    // The strip offset 122 in the table follows from the layout: 8 header bytes, 2 for the count,
    // 9 x 12 for the entries and 4 for the next-IFD offset. Adding or removing an entry moves the
    // pixel by 12 and the value must follow.
    binary::WriteLe16(&tiff, std::uint16_t(std::size(entries)));
    for (const auto& entry : entries) {
        binary::WriteLe16(&tiff, std::uint16_t(entry[0]));
        binary::WriteLe16(&tiff, std::uint16_t(entry[1]));
        binary::WriteLe32(&tiff, entry[2]);
        // SHORT values can be written as 32 bits here because in little-endian order their two
        // bytes come first in the field.
        binary::WriteLe32(&tiff, entry[3]);
    }
    binary::WriteLe32(&tiff, 0);
    tiff.push_back(0x80);
    report = Repair("ifd0.tif", tiff);
    ASSERT_TRUE(report.result.ok) << report.result.message;
    ASSERT_EQ(report.actions.size(), 1u);
    EXPECT_EQ(report.actions[0].id, "repair-ifd-offset");
    ByteBuffer output;
    {
        std::ifstream in(report.primaryArtifact.path, std::ios::binary);
        output.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The directory stays where it was; the repair shows in the header field at 4, which now says
    // 8.
    EXPECT_EQ(binary::ReadLe32(output, 4), 8u);
    EXPECT_EQ(report.primaryArtifact.kind, "repaired-raw-photo");
    EXPECT_EQ(report.primaryArtifact.description, "tif");
    EXPECT_DOUBLE_EQ(report.confidence, 0.84);

    // Boxes: ftyp, free, then one declaring size 4.
    ByteBuffer boxes = Bytes({0, 0, 0, 16, 'f', 't', 'y', 'p', 'c', 'r', 'x', ' ', 0, 0, 0, 1});
    // A box cannot be smaller than its own 8-byte header, so the walk cannot pass the one with
    // size 4. It is dropped with all that follows, 4 + 4 + 3 = 11 bytes, and ftyp (16) and free
    // (8) remain as the 24 bytes of output.
    binary::AppendBytes(&boxes, Bytes({0, 0, 0, 8, 'f', 'r', 'e', 'e', 0, 0, 0, 4, 'b', 'a', 'd', '!', 1, 2, 3}));
    report = Repair("bad.cr3", boxes);
    ASSERT_TRUE(report.result.ok);
    ASSERT_EQ(report.actions.size(), 1u);
    EXPECT_EQ(report.actions[0].id, "drop-invalid-box");
    EXPECT_EQ(report.actions[0].value, 11u);
    EXPECT_EQ(report.outputSize, 24u);

    // A box with a 64-bit size cut short gets the bytes kept as its size.
    ByteBuffer big = Bytes({0, 0, 0, 16, 'f', 't', 'y', 'p', 'c', 'r', 'x', ' ', 0, 0, 0, 1});
    // Size 1 means that the real size follows the type as 64 bits. The box starts at 16, so that
    // field is at 24.
    binary::AppendBytes(&big, Bytes({0, 0, 0, 1, 'm', 'd', 'a', 't'}));
    binary::WriteBe64(&big, ~std::uint64_t(0));
    big.resize(big.size() + 100, 0xAB);
    report = Repair("big.cr3", big);
    ASSERT_EQ(report.actions.size(), 1u);
    EXPECT_EQ(report.actions[0].id, "clamp-box-size");
    // The box has 16 header bytes and 100 data bytes, 116 in all. The action's value is the
    // declared size less those 116, the amount that was missing.
    EXPECT_EQ(report.actions[0].value, ~std::uint64_t(0) - 116);
    {
        std::ifstream in(report.primaryArtifact.path, std::ios::binary);
        output.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Only the size field is rewritten, and no byte is added or dropped.
    EXPECT_EQ(output.size(), big.size());
    EXPECT_EQ(binary::ReadBe64(output, 24), 116u);

    // 10 MB of repeated "II*\0": a header at 0, an offset that is no directory.
    ByteBuffer repeated;
    // The explicit length 4 keeps the zero byte, which a plain literal would lose. Read as an
    // offset, the second group is 0x002A4949, or 2,771,273, which lies inside the 10 MB, so it
    // cannot be turned down just for pointing past the end.
    for (int i = 0; i < 2500000; ++i)
        binary::AppendAscii(&repeated, std::string("II*\0", 4));
    report = Analyze("many.tif", repeated);
    EXPECT_TRUE(report.result.ok);
}

} // namespace
} // namespace photo_analysis_test
