/*
 * Pins the lookups that map a file extension to its preview kind, results group, repair preview
 * and text extraction, and a preview kind to its byte limit. The expected values are written out
 * here by hand, so a changed entry in the lookup shows up as a failure. One table of kinds serves
 * both the threaded first lookup and the check of each extension in lower and upper case. The
 * remaining tests carry their own small tables for odd spellings, differing columns and limits.
 */
#include <gtest/gtest.h>

#include <QStringList>
#include <atomic>
#include <thread>
#include <vector>

#include "recovery/PreviewKinds.h"

using recovery::previewByteLimit;
using recovery::previewKind;

namespace {

struct KindRow {
    const char* kind;
    // Written by hand apart from the list, so that a lost or doubled extension, or a stray second
    // space, is noticed.
    int count;
    const char* extensions;
};

// Extensions are split at single spaces. Where a list runs over two literals, the first must end
// in a space, or its last name would fuse with the next one.
const KindRow kTable[] = {
    {"video", 16, "mp4 mov avi mkv m4v mpg mpeg 3gp wmv asf webm mts m2ts flv vob ogv"},
    {"audio", 12, "mp3 wav flac m4a aac ogg opus aiff aif wma amr ape"},
    {"pdf", 1, "pdf"},
    {"rtf", 1, "rtf"},
    {"office", 33, "doc dot xls xlt ppt pps pot wps wpt et ett dps dpt pages numbers key docx docm dotx dotm xlsx "
                   "xlsm xltx xltm pptx pptm potx potm ppsx ppsm odt ods odp"},
    {"image", 20, "jpg jpeg png bmp gif webp tif tiff heic heif avif raw cr2 nef arw dng ico icns tga svg"},
    {"text", 22, "txt csv tsv log md json xml html htm css js ts cpp c h py ini yaml yml sql srt vtt"},
};

} // namespace

// Runs first in this executable: eight threads make the very first lookup at
// once and must all see the whole table.
TEST(PreviewKinds, ConcurrentFirstCallsSeeTheWholeTable)
{
    // Holds the threads back until all eight exist. Without it, the first thread could finish its
    // lookups before the last one starts, and nothing would run at once.
    std::atomic<bool> go{false};
    // Threads only count mismatches, and the single expectation runs after they have been joined.
    // The counter is atomic because several threads may raise it together.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            while (!go.load())
                std::this_thread::yield();
            for (const KindRow& row : kTable)
                for (const QString& ext : QString::fromLatin1(row.extensions).split(QLatin1Char(' ')))
                    if (previewKind(ext) != QLatin1String(row.kind))
                        ++wrong;
        });
    }
    go = true;
    // Joining must come before the check and before the function returns, as the threads hold
    // references to its local variables.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(PreviewKinds, EveryListedExtensionHasItsKindInAnyLetterCase)
{
    int total = 0;
    for (const KindRow& row : kTable) {
        const QStringList extensions = QString::fromLatin1(row.extensions).split(QLatin1Char(' '));
        // Does not stop the test on a mismatch, so the other rows are still checked and the
        // failing kind is named.
        EXPECT_EQ(extensions.size(), row.count) << row.kind;
        total += int(extensions.size());
        for (const QString& ext : extensions) {
            EXPECT_EQ(previewKind(ext), QLatin1String(row.kind)) << ext.toStdString();
            EXPECT_EQ(previewKind(ext.toUpper()), QLatin1String(row.kind)) << ext.toStdString();
        }
    }
    // The row counts add up as 16 + 12 + 1 + 1 + 33 + 20 + 22 = 105, so dropping or adding a whole
    // row fails here even when the remaining rows are right.
    EXPECT_EQ(total, 105);
}

TEST(PreviewKinds, LookupIsExactAfterLowerCasing)
{
    // Dots and spaces are not stripped, so callers must pass the bare extension. The whole name
    // has to match: "ts" is text although "mts" and "m2ts", which end the same way, are video.
    // Unknown and empty names fall back to "binary".
    const struct {
        const char* ext;
        const char* kind;
    } cases[] = {
        {"JPG", "image"}, {"jpg", "image"}, {".jpg", "binary"}, {"", "binary"}, {" jpg", "binary"},
        {"jpg ", "binary"}, {"ts", "text"}, {"mts", "video"}, {"m2ts", "video"}, {"svg", "image"},
        {"html", "text"}, {"htm", "text"}, {"xml", "text"}, {"key", "office"}, {"pages", "office"},
        {"numbers", "office"}, {"raw", "image"}, {"CR2", "image"}, {"nef", "image"}, {"arw", "image"},
        {"dng", "image"}, {"rtf", "rtf"}, {"exe", "binary"}, {"dat", "binary"}, {"zip", "binary"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(previewKind(QString::fromLatin1(c.ext)), QLatin1String(c.kind)) << c.ext;
    // Full Unicode lower-casing applies before the lookup.
    EXPECT_EQ(previewKind(QStringLiteral("PDF")), QStringLiteral("pdf"));
    // QString carries its length, so a trailing zero character makes this a four-character name
    // that must not match "jpg".
    EXPECT_EQ(previewKind(QStringLiteral("jpg") + QChar(0)), QStringLiteral("binary"));
}

// Each use reads its own column of the one table: a transport stream is
// previewed as text yet filed and repaired as video, an archive has no
// preview but a results group, and a camera format one batch looks for is
// known to nothing else.
TEST(PreviewKinds, EachUseReadsItsOwnColumn)
{
    using recovery::DocumentText;
    using recovery::RepairPreview;
    // One column does not imply another. "js" is previewed as text but has no text extraction, and
    // "xltx" has text extraction but no repair preview. An extension without an entry gives
    // "binary", "other", None and None. Mixing upper and lower case shows that all four lookups
    // ignore letter case.
    const struct {
        const char* ext;
        const char* preview;
        const char* group;
        RepairPreview repair;
        DocumentText text;
    } cases[] = {
        {"TS", "text", "video", RepairPreview::Video, DocumentText::None},
        {"ZIP", "binary", "archive", RepairPreview::Document, DocumentText::None},
        {"MID", "binary", "music", RepairPreview::None, DocumentText::None},
        {"PSD", "binary", "image", RepairPreview::None, DocumentText::None},
        {"asf", "video", "video", RepairPreview::None, DocumentText::None},
        {"heic", "image", "image", RepairPreview::None, DocumentText::None},
        {"pdf", "pdf", "document", RepairPreview::Document, DocumentText::None},
        {"txt", "text", "document", RepairPreview::Document, DocumentText::Plain},
        {"js", "text", "document", RepairPreview::None, DocumentText::None},
        {"docm", "office", "document", RepairPreview::Document, DocumentText::WordPackage},
        {"xltx", "office", "document", RepairPreview::None, DocumentText::Workbook},
        {"pps", "office", "document", RepairPreview::None, DocumentText::LegacyOffice},
        {"cr3", "binary", "other", RepairPreview::None, DocumentText::None},
        {"FILE", "binary", "other", RepairPreview::None, DocumentText::None},
    };
    for (const auto& c : cases) {
        const QString ext = QString::fromLatin1(c.ext);
        // All four checks are non-fatal and print the extension, so one run lists each column that
        // differs.
        EXPECT_EQ(previewKind(ext), QLatin1String(c.preview)) << c.ext;
        EXPECT_EQ(recovery::typeGroup(ext), QLatin1String(c.group)) << c.ext;
        EXPECT_EQ(recovery::repairPreview(ext), c.repair) << c.ext;
        EXPECT_EQ(recovery::documentText(ext), c.text) << c.ext;
    }
}

TEST(PreviewKinds, ByteLimitsAreCaseSensitive)
{
    // The limits are 256 MiB for audio and video, 64 MiB for pdf and image, 32 MiB for office, 2
    // MiB for text and rtf, and 64 KiB for the rest. The argument is a kind, not an extension, and
    // is not lower-cased: "Audio" gets 65536 rather than 268435456. The kinds in the tables above
    // are lower case, so they can be passed on unchanged.
    const struct {
        const char* kind;
        quint32 limit;
    } cases[] = {
        {"audio", 268435456u}, {"video", 268435456u}, {"pdf", 67108864u},  {"image", 67108864u},
        {"office", 33554432u}, {"text", 2097152u},    {"rtf", 2097152u},   {"binary", 65536u},
        {"", 65536u},          {"Audio", 65536u},     {"VIDEO", 65536u},   {"anything", 65536u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(previewByteLimit(QString::fromLatin1(c.kind)), c.limit) << c.kind;
}
