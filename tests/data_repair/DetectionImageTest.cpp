// Detection of real file heads, written by the ordinary tools, under their own
// names, without an extension and under a misleading one.
#include <gtest/gtest.h>

#include "FormatDetection.h"
#include "MediaSupport.h"

using namespace data_repair;
using namespace data_repair::common;
using repair_test::MediaPath;
using repair_test::ReadAll;

namespace {
// One fixture with two expected answers for the same bytes: category and format under its own
// name, and the pair under a name without an extension. Where the pairs differ, the name supplied
// what the head cannot tell.
struct Expected {
    const char* file;
    RepairCategory category;
    const char* format;          // under its own name
    RepairCategory bareCategory; // without an extension
    const char* bareFormat;
};
} // namespace

TEST(DetectionOfRealFiles, EveryTokenFromToolMadeHeads)
{
    using C = RepairCategory;
    const Expected table[] = {
        {"photo.jpg", C::Photo, "jpg", C::Photo, "jpg"},
        {"photo.png", C::Photo, "png", C::Photo, "png"},
        {"photo.gif", C::Photo, "gif", C::Photo, "gif"},
        {"photo.bmp", C::Photo, "bmp", C::Photo, "bmp"},
        {"photo.tif", C::Photo, "tif", C::Unknown, "unknown"},
        {"sound.mp3", C::Audio, "mp3", C::Audio, "mp3"},
        {"sound.m4a", C::Audio, "m4a", C::Audio, "m4a"},
        {"sound.aac", C::Audio, "aac", C::Audio, "aac"},
        {"sound.wav", C::Audio, "wav", C::Audio, "wav"},
        {"sound.ogg", C::Audio, "ogg", C::Audio, "ogg"},
        {"sound.flac", C::Audio, "flac", C::Audio, "flac"},
        {"movie.mp4", C::Video, "mp4", C::Video, "mp4"},
        {"movie.mov", C::Video, "mov", C::Video, "mp4"},
        {"movie.avi", C::Video, "avi", C::Video, "avi"},
        {"movie.mkv", C::Video, "mkv", C::Video, "mkv"},
        {"movie.flv", C::Video, "flv", C::Video, "flv"},
        {"movie.mpg", C::Video, "mpg", C::Video, "mpeg"},
        {"movie.ts", C::Video, "ts", C::Video, "ts"},
        {"movie.wmv", C::Video, "wmv", C::Video, "asf"},
        {"document.pdf", C::Document, "pdf", C::Document, "pdf"},
        {"document.rtf", C::Document, "rtf", C::Document, "rtf"},
        {"table.csv", C::Document, "csv", C::Unknown, "unknown"},
        {"letter.docx", C::Document, "docx", C::Archive, "zip"},
        {"sheet.xlsx", C::Document, "xlsx", C::Archive, "zip"},
        {"archive.zip", C::Archive, "zip", C::Archive, "zip"},
    };
    for (const Expected& e : table) {
        const ByteBuffer bytes = ReadAll(MediaPath(e.file));
        // An unreadable fixture would leave detection nothing but the name to go by, and rows
        // could then pass without a head being looked at, so empty bytes stop the test.
        ASSERT_FALSE(bytes.empty()) << e.file;
        EXPECT_EQ(DetectCategory(e.file, bytes), e.category) << e.file;
        EXPECT_EQ(DetectFormat(e.file, bytes), e.format) << e.file;
        // The name has no dot, so the answer rests on the bytes. That is why letter.docx becomes a
        // plain zip in the Archive category, movie.mov becomes mp4, and photo.tif and table.csv
        // become unknown.
        EXPECT_EQ(DetectCategory("noname", bytes), e.bareCategory) << e.file << " without extension";
        EXPECT_EQ(DetectFormat("noname", bytes), e.bareFormat) << e.file << " without extension";
    }
}

// A clear signature beats a wrong extension, as with photo.png named holiday.jpg, which stays png.
// Inside one container family the name still chooses: movie.mp4 becomes cr3 under clip.cr3 and m4a
// under clip.m4a, and archive.zip becomes xlsx under archive.xlsx. A change in the order of the
// detection tests shows up here first.
TEST(DetectionOfRealFiles, SignaturesOutrankMisleadingNames)
{
    using C = RepairCategory;
    const struct {
        const char* file;
        const char* name;
        C category;
        const char* format;
    } cases[] = {
        {"photo.png", "holiday.jpg", C::Photo, "png"},
        {"photo.jpg", "photo.jpeg", C::Photo, "jpeg"},
        {"sound.m4a", "sound.mp4", C::Audio, "m4a"},
        {"movie.mp4", "clip.cr3", C::Photo, "cr3"},
        {"movie.mp4", "clip.m4a", C::Audio, "m4a"},
        {"movie.avi", "clip.mp3", C::Audio, "mp3"}, // the audio extension comes before the AVI test
        {"movie.mkv", "clip.mp4", C::Video, "mp4"},
        {"letter.docx", "letter.bin", C::Archive, "zip"},
        {"archive.zip", "archive.xlsx", C::Document, "xlsx"},
        {"document.pdf", "scan.jpg", C::Document, "pdf"},
        {"sound.mp3", "voice.wav", C::Audio, "mp3"},
    };
    for (const auto& c : cases) {
        // The bytes come from one file and the name from another column, so detection sees a
        // pairing that is not on disk. On a failure both are printed.
        const ByteBuffer bytes = ReadAll(MediaPath(c.file));
        EXPECT_EQ(DetectCategory(c.name, bytes), c.category) << c.file << " as " << c.name;
        EXPECT_EQ(DetectFormat(c.name, bytes), c.format) << c.file << " as " << c.name;
    }
}
