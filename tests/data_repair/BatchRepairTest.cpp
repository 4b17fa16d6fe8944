// Batch repair over temporary trees: the walk and its warnings, the name
// filters, the sample and photo-sample rules, the counters and final codes,
// cancellation.
#include <gtest/gtest.h>

#include <algorithm>

#include "BatchRepairFeature.h"
#include "CoreUtil.h"
#include "MediaSupport.h"

namespace batch_repair_test {
namespace {

namespace fs = std::filesystem;
using namespace data_repair;
using data_repair::features::BatchRepairFeature;
using namespace repair_test;

namespace {

// Not an image, sound, video or document: every batch item fails with 60.
const ByteBuffer kOpaque = {0x00, 0x13, 0x37, 0x42};
// Enough of a JPEG for the detection to call it a photo.
const ByteBuffer kTinyJpeg = {0xFF, 0xD8, 0xFF, 0xD9};

// Creates the parent folders first, so a test can name a nested file straight away. Without a
// second argument the file holds kOpaque, content that no repair recognises, so its name and the
// filters alone decide what the batch does with it.
void Touch(const fs::path& path, const ByteBuffer& bytes = kOpaque)
{
    fs::create_directories(path.parent_path());
    WriteAll(path, bytes);
}

// The names are sorted, so a comparison proves which files were found and how often, but nothing
// about the order of the walk. A file collected twice stays in the list twice. The base is removed
// from the path text alone, without resolving links, so a file reached through a link would show
// up under the link's name.
std::vector<std::string> Relative(const std::vector<fs::path>& files, const fs::path& base)
{
    std::vector<std::string> names;
    for (const fs::path& file : files)
        names.push_back(file.lexically_relative(base).string());
    std::sort(names.begin(), names.end());
    return names;
}

// Keeps a copy of each progress report, and answers IsCancelled from that record: cancellation
// begins once the number of reports with phase "batch" reaches cancelAfterFiles. With 0 it holds
// before the first report, with 1 it holds as soon as the first file has been announced.
// OnProgress returns true, so IsCancelled is the only way this type asks for a stop.
struct Recorder : IProgress {
    std::vector<Progress> reports;
    std::size_t cancelAfterFiles = ~std::size_t(0);
    bool OnProgress(const Progress& progress) override
    {
        reports.push_back(progress);
        return true;
    }
    bool IsCancelled() const override
    {
        return std::count_if(reports.begin(), reports.end(), [](const Progress& p) { return p.phase == "batch"; }) >=
               std::ptrdiff_t(cancelAfterFiles);
    }
};

// A tree with one regular file at each of three depths and three folder links that a walk must not
// enter. Following link-to-sub would list the files of sub a second time, following sub/loop would
// lead back to the root, and following link-out would bring in a file from beside the root. Tests
// add their own files on top of this tree, so a new file here changes the expected lists and
// counts in the BatchWalk tests.
class BatchWalk : public ::testing::Test {
protected:
    void SetUp() override
    {
        Touch(root() / "a.bin");
        Touch(root() / "sub/b.bin");
        Touch(root() / "sub/deeper/c.txt.bin");
        fs::create_directory_symlink(root() / "sub", root() / "link-to-sub");
        fs::create_directory_symlink(root(), root() / "sub/loop"); // a link loop
        // The folder lies beside root, not in it, so link-out is the only way from the root to
        // elsewhere.bin.
        Touch(folder_ / "outside/elsewhere.bin");
        fs::create_directory_symlink(folder_ / "outside", root() / "link-out");
    }
    fs::path root() const { return folder_ / "root"; }
    BatchRepairOptions Options(std::vector<std::string> roots) const
    {
        BatchRepairOptions options;
        options.roots = std::move(roots);
        options.mode = RepairMode::AnalyzeOnly;
        return options;
    }
    ScratchFolder folder_;
};

} // namespace

TEST_F(BatchWalk, CollectsRegularFilesWithoutFollowingFolderLinks)
{
    std::vector<std::string> warnings;
    // CollectFiles picks by name and file type, not by content: these opaque files are returned
    // here without patterns, while Repair lists the same files as unrecognised.
    const auto files = BatchRepairFeature::CollectFiles(Options({root().string()}), &warnings);
    EXPECT_EQ(Relative(files, root()), (std::vector<std::string>{"a.bin", "sub/b.bin", "sub/deeper/c.txt.bin"}));
    EXPECT_TRUE(warnings.empty());

    // Without recursion only the root's own entries count, which leaves a.bin of the three files.
    BatchRepairOptions flat = Options({root().string()});
    flat.recursive = false;
    EXPECT_EQ(Relative(BatchRepairFeature::CollectFiles(flat, &warnings), root()), (std::vector<std::string>{"a.bin"}));
}

TEST_F(BatchWalk, RootsInOrderWithFilesMissingOnesAndOverlaps)
{
    const std::string missing = (folder_ / "nowhere").string();
    const std::string file = (root() / "a.bin").string();
    BatchRepairFeature batch;
    // A pattern that names them takes files no repair knows.
    BatchRepairOptions options = Options({missing, file, (root() / "sub").string(), root().string()});
    options.includePatterns = {"*"};
    const RepairBatchReport report = batch.Repair(options, nullptr);
    // A missing root costs one warning and no item; the roots after it are still walked.
    EXPECT_EQ(report.warnings, (std::vector<std::string>{"root does not exist: " + missing}));
    // a.bin twice (as a root and under the folder), the sub-folder's two
    // files twice.
    EXPECT_EQ(report.scanned, 6u);
    ASSERT_EQ(report.items.size(), 6u);
    // Items follow the order of the roots. The missing root adds none, so the file given as the
    // second root comes first.
    EXPECT_EQ(report.items[0].input.path, file);
    EXPECT_EQ(report.failed, 6u);
    EXPECT_EQ(report.result.code, 60);
    EXPECT_EQ(report.result.message, "batch completed with 6 failed item(s) out of 6");
    const RepairItemReport& item = report.items[0];
    EXPECT_EQ(item.result.message, "unsupported file in batch");
    EXPECT_EQ(item.category, RepairCategory::Unknown);
    ASSERT_EQ(item.findings.size(), 1u);
    EXPECT_EQ(item.findings[0].kind, DamageKind::UnsupportedFormat);
    EXPECT_EQ(item.findings[0].message, "batch repair supports video, audio, photo, document and archive formats");
    EXPECT_EQ(item.findings[0].confidence, 1.0);
    // A file that a pattern asked for is a failed item with a finding, never an unrecognised one;
    // the two ways of reporting exclude each other.
    EXPECT_TRUE(report.unrecognised.empty());
}

// Without patterns the batch takes what the repair of one file takes, by
// content first and by name second, and names the rest without failing; a
// group of redundant copies is restored whatever it holds.
TEST_F(BatchWalk, WithoutPatternsOnlyWhatARepairTakes)
{
    Touch(root() / "named.jpg");              // no photo inside, but named one
    Touch(root() / "photo.webp", kTinyJpeg);  // a photo under a name no repair knows
    Touch(root() / "voice.opus", {'O', 'g', 'g', 'S'});
    // Three equal copies whose names differ only in the number after the double underscore form
    // one group. Their content and their .dat name would not get them taken one by one; it is the
    // consensus option below that brings them in.
    for (const char* copy : {"blob__1.dat", "blob__2.dat", "blob__3.dat"})
        Touch(root() / "copies" / copy);
    BatchRepairOptions options = Options({root().string()});
    options.redundantCopyConsensus = true;
    // The output goes beside the root, so the second run below does not collect what the first one
    // wrote.
    options.outputDirectory = (folder_ / "out").string();
    const RepairBatchReport report = BatchRepairFeature().Repair(options, nullptr);

    std::vector<fs::path> unrecognised(report.unrecognised.begin(), report.unrecognised.end());
    EXPECT_EQ(Relative(unrecognised, root()), (std::vector<std::string>{"a.bin", "sub/b.bin", "sub/deeper/c.txt.bin"}));
    std::vector<fs::path> taken;
    for (const RepairItemReport& item : report.items)
        taken.push_back(item.input.path);
    EXPECT_EQ(Relative(taken, root()), (std::vector<std::string>{"copies/blob__1.dat", "copies/blob__2.dat",
                                                                 "copies/blob__3.dat", "named.jpg", "photo.webp",
                                                                 "voice.opus"}));
    // Files listed as unrecognised are left out of scanned: nine regular files lie under the root,
    // three are unrecognised, and six are both scanned and reported as items.
    EXPECT_EQ(report.scanned, report.items.size());
    for (const RepairItemReport& item : report.items) {
        const std::string name = fs::path(item.input.path).filename().string();
        if (name == "photo.webp") {
            EXPECT_EQ(item.category, RepairCategory::Photo);
        } else if (name == "voice.opus") {
            EXPECT_EQ(item.category, RepairCategory::Audio);
        }
    }

    // Named by a pattern, a file no repair knows fails as before.
    options.includePatterns = {"*.bin"};
    // The same options with only a pattern added. The three .bin files move from unrecognised to
    // failed, and the other files are filtered out by name.
    const RepairBatchReport named = BatchRepairFeature().Repair(options, nullptr);
    EXPECT_EQ(named.failed, 3u);
    EXPECT_TRUE(named.unrecognised.empty());
}

TEST_F(BatchWalk, NameFilters)
{
    struct Case {
        std::vector<std::string> include, exclude;
        std::vector<std::string> expected;
    };
    // An empty include list takes every name, and with several patterns one match is enough. A
    // pattern must cover the whole name: "*.txt" does not take c.txt.bin. A question mark stands
    // for exactly one character, so "?.bin" takes a.bin and b.bin but not c.txt.bin.
    const std::vector<Case> cases = {
        {{}, {}, {"a.bin", "sub/b.bin", "sub/deeper/c.txt.bin"}},
        {{"*.BIN"}, {}, {"a.bin", "sub/b.bin", "sub/deeper/c.txt.bin"}}, // matching ignores letter case
        {{"?.bin"}, {}, {"a.bin", "sub/b.bin"}},
        {{"*.txt"}, {}, {}},
        {{"a.*", "b.*"}, {}, {"a.bin", "sub/b.bin"}},
        {{"*"}, {"b.bin"}, {"a.bin", "sub/deeper/c.txt.bin"}},
        {{"a.bin"}, {"a.bin"}, {}},                         // exclusion wins
        {{"sub"}, {}, {}},                                  // only names are matched, never folders
        {{}, {"deeper", "*sub*"}, {"a.bin", "sub/b.bin", "sub/deeper/c.txt.bin"}},
    };
    for (const Case& c : cases) {
        BatchRepairOptions options = Options({root().string()});
        options.includePatterns = c.include;
        options.excludePatterns = c.exclude;
        std::vector<std::string> warnings;
        EXPECT_EQ(Relative(BatchRepairFeature::CollectFiles(options, &warnings), root()), c.expected)
            << ::testing::PrintToString(c.include) << " / " << ::testing::PrintToString(c.exclude);
    }
    // A root that is a file is filtered like any entry.
    BatchRepairOptions options = Options({(root() / "a.bin").string()});
    options.excludePatterns = {"a*"};
    std::vector<std::string> warnings;
    EXPECT_TRUE(BatchRepairFeature::CollectFiles(options, &warnings).empty());
}

// The second root spells the sample's path another way, through sub and back, and must still be
// recognised as the sample, so comparing path texts is not enough. Comparing content would be
// wrong too: copy-of-a.bin holds the same bytes and has to stay in the list.
TEST_F(BatchWalk, TheSampleIsNeverCollectedButACopyOfItIs)
{
    fs::copy_file(root() / "a.bin", root() / "copy-of-a.bin");
    BatchRepairOptions options = Options({root().string(), (root() / "sub/../a.bin").string()});
    options.sample = common::MakeFileRef((root() / "a.bin").string());
    std::vector<std::string> warnings;
    EXPECT_EQ(Relative(BatchRepairFeature::CollectFiles(options, &warnings), root()),
              (std::vector<std::string>{"copy-of-a.bin", "sub/b.bin", "sub/deeper/c.txt.bin"}));
}

TEST(BatchRepair, CanonicalPhotoFormatAndTheSampleRule)
{
    // The result depends on the name alone, since none of these files exist. Letter case is
    // ignored and the spellings of one format fold together, which is what lets a .jpeg sample
    // serve a .jpg photo.
    EXPECT_EQ(BatchRepairFeature::CanonicalPhotoFormat("x/A.JPG"), "jpeg");
    EXPECT_EQ(BatchRepairFeature::CanonicalPhotoFormat("a.tif"), "tiff");
    EXPECT_EQ(BatchRepairFeature::CanonicalPhotoFormat("a.Png"), "png");
    EXPECT_EQ(BatchRepairFeature::CanonicalPhotoFormat("a.JFIF"), "jpeg"); // a JFIF photo takes a JPEG sample
    EXPECT_EQ(BatchRepairFeature::CanonicalPhotoFormat("noextension"), "");

    ScratchFolder folder;
    Touch(folder / "in/photo.jpg", kTinyJpeg);
    Touch(folder / "in/photo.png", kTinyJpeg); // judged by its extension, not its content
    Touch(folder / "samples/sample.jpeg", kTinyJpeg);
    Touch(folder / "samples/sample.png", kTinyJpeg);
    Touch(folder / "samples/sample.jpe", kTinyJpeg);
    // One sample setting and the sample path each photo should report. An empty forJpg or forPng
    // means the item must carry no sample, either because the formats differ or because the rule
    // is switched off.
    struct Case {
        std::string sample;
        bool use;
        std::string forJpg, forPng;
    };
    const std::string jpeg = (folder / "samples/sample.jpeg").string(), png = (folder / "samples/sample.png").string();
    const std::vector<Case> cases = {
        {jpeg, true, jpeg, ""},
        {png, true, "", png},
        {jpeg, false, "", ""},
        {(folder / "samples/sample.jpe").string(), true, "", ""}, // not a photo extension of the rule
        {"", true, "", ""},
    };
    for (const Case& c : cases) {
        BatchRepairOptions options;
        options.roots = {(folder / "in").string()};
        options.mode = RepairMode::AnalyzeOnly;
        options.usePhotoSample = c.use;
        // With an empty path the options keep their default sample, which stands for a batch run
        // without one.
        if (!c.sample.empty())
            options.sample = common::MakeFileRef(c.sample);
        const RepairBatchReport report = BatchRepairFeature().Analyze(options, nullptr);
        ASSERT_EQ(report.items.size(), 2u);
        for (const RepairItemReport& item : report.items) {
            EXPECT_EQ(item.category, RepairCategory::Photo);
            const bool isJpg = common::ExtensionLower(item.input.path) == "jpg";
            EXPECT_EQ(item.sample.path, isJpg ? c.forJpg : c.forPng) << c.sample << " " << item.input.path;
        }
    }
}

TEST(BatchRepair, EmptyRootsAndEmptyFolders)
{
    Recorder progress;
    // Default options hold no roots. The call is refused with code 2 before any progress is sent,
    // unlike the empty folder below, which is a successful run over zero files.
    RepairBatchReport report = BatchRepairFeature().Repair(BatchRepairOptions(), &progress);
    EXPECT_EQ(report.result.code, 2);
    EXPECT_EQ(report.result.message, "batch repair requires at least one root");
    EXPECT_TRUE(progress.reports.empty());

    ScratchFolder folder;
    BatchRepairOptions options;
    options.roots = {folder.path().string()};
    report = BatchRepairFeature().Repair(options, &progress);
    EXPECT_TRUE(report.result.ok);
    EXPECT_EQ(report.scanned, 0u);
    // The refused run left the recorder empty, so this single report belongs to the second run.
    // The closing report is sent even when there was nothing to do.
    ASSERT_EQ(progress.reports.size(), 1u);
    EXPECT_EQ(progress.reports[0].phase, "batch-complete");
    EXPECT_EQ(progress.reports[0].total, 0u);
}

TEST(BatchRepair, CancellationEndsWithFiveEvenAfterAFailure)
{
    ScratchFolder folder;
    Touch(folder / "a.bin");
    Touch(folder / "b.bin");
    BatchRepairOptions options;
    options.roots = {(folder / "a.bin").string(), (folder / "b.bin").string()};
    options.includePatterns = {"*.bin"};

    Recorder before;
    // Cancelled from the start: no "batch" report has arrived, and 0 >= 0 already holds.
    before.cancelAfterFiles = 0;
    RepairBatchReport report = BatchRepairFeature().Repair(options, &before);
    EXPECT_EQ(report.result.code, 5);
    EXPECT_EQ(report.result.message, "batch repair cancelled");
    EXPECT_TRUE(report.items.empty());
    // The files are collected before cancellation stops the work, so scanned is 2 although no item
    // was made. The closing report likewise gives 2 of 2, so its numbers do not tell how many
    // files were handled.
    EXPECT_EQ(report.scanned, 2u);
    ASSERT_EQ(before.reports.size(), 1u);
    EXPECT_EQ(before.reports[0].phase, "batch-complete");
    EXPECT_EQ(before.reports[0].current, 2u);
    EXPECT_EQ(before.reports[0].total, 2u);

    Recorder afterOne;
    // The report that announces a.bin raises the count to 1, yet a.bin is still finished and
    // recorded as failed. Cancellation takes effect between files: b.bin is neither announced nor
    // made into an item.
    afterOne.cancelAfterFiles = 1;
    report = BatchRepairFeature().Repair(options, &afterOne);
    // Cancelled after a failed item: the run still says it was cancelled,
    // and the counters show the failure.
    EXPECT_EQ(report.result.code, 5);
    EXPECT_EQ(report.failed, 1u);
    ASSERT_EQ(report.items.size(), 1u);
    ASSERT_EQ(afterOne.reports.size(), 2u);
    EXPECT_EQ(afterOne.reports[0].phase, "batch");
    EXPECT_EQ(afterOne.reports[0].path, options.roots[0]);
    // The index counts from zero and names the file about to be handled, so the first report says
    // 0, not 1.
    EXPECT_EQ(afterOne.reports[0].current, 0u);
    EXPECT_EQ(afterOne.reports[1].phase, "batch-complete");
}

TEST(BatchRepair, FilesThatVanishOrTurnIntoFoldersFailAlone)
{
    ScratchFolder folder;
    Touch(folder / "gone.txt", {'h', 'i', '\n'});
    Touch(folder / "folder.txt", {'h', 'i', '\n'});
    Touch(folder / "kept.txt", {'h', 'i', '\n'});
    BatchRepairOptions options;
    options.roots = {(folder / "gone.txt").string(), (folder / "folder.txt").string(), (folder / "kept.txt").string()};
    options.mode = RepairMode::AnalyzeOnly;
    // Changes the tree from inside the first "batch" report. By then all three paths have been
    // collected, but no file has been read, so the batch meets one path that is gone and one that
    // has become a folder. Doing this before the call would test the walk instead.
    struct Meddler : IProgress {
        fs::path root;
        bool OnProgress(const Progress& progress) override
        {
            if (progress.phase == "batch" && progress.current == 0) {
                fs::remove(root / "gone.txt");
                fs::remove(root / "folder.txt");
                fs::create_directory(root / "folder.txt");
            }
            return true;
        }
        bool IsCancelled() const override { return false; }
    } meddler;
    meddler.root = folder.path();
    const RepairBatchReport report = BatchRepairFeature().Analyze(options, &meddler);
    ASSERT_EQ(report.items.size(), 3u);
    // Each bad path fails on its own item with code 2 and the third file is still analysed; only
    // the batch as a whole ends with 60.
    EXPECT_EQ(report.items[0].result.code, 2);
    EXPECT_EQ(report.items[1].result.code, 2);
    EXPECT_TRUE(report.items[2].result.ok) << report.items[2].result.message;
    EXPECT_EQ(report.failed, 2u);
    EXPECT_EQ(report.result.code, 60);
}

TEST(BatchRepair, NamesThatAreNotUtf8KeepTheirBytes)
{
    ScratchFolder folder;
    // The byte 0xFF cannot occur in UTF-8, and 0xE9 would need continuation bytes where a space
    // follows. A conversion of the name on its way into the report would change or reject it, so
    // the path is compared byte for byte below.
    const std::string name = "caf\xE9 \xFF.txt";
    Touch(folder / name, {'h', 'i', '\n'});
    BatchRepairOptions options;
    options.roots = {folder.path().string()};
    options.includePatterns = {"*.txt"};
    const RepairBatchReport report = BatchRepairFeature().Analyze(options, nullptr);
    ASSERT_EQ(report.items.size(), 1u);
    EXPECT_EQ(report.items[0].input.path, (folder / name).string());
    EXPECT_TRUE(report.items[0].result.ok) << report.items[0].result.message;
}

// Content that shows only past the first 64 KiB decides the category from the
// whole file, which is searched in place; a name of the same kind needs no
// note of the format found.
TEST(BatchRepair, DetectionLooksPastTheHeadForContentBehindJunk)
{
    ScratchFolder folder;
    // 100 KiB of filler puts the archive signature at offset 102400, well past the first 65536
    // bytes, so a look at the head alone would find nothing.
    ByteBuffer junk(100 * 1024, 0x5A);
    ByteBuffer archive = junk;
    for (const std::uint8_t byte : {std::uint8_t('P'), std::uint8_t('K'), std::uint8_t(3), std::uint8_t(4)})
        archive.push_back(byte);
    archive.resize(archive.size() + 64, 0);
    struct Case {
        const char* name;
        const ByteBuffer* bytes;
        RepairCategory category;
        bool noted;
    };
    // The noted field tells whether contentFormat must be filled. Both archives hold the same
    // bytes: under .bin the name says nothing about an archive and the format is noted, under .zip
    // the name already agrees. In junk.bin there is no format to note.
    const Case cases[] = {
        {"archive.bin", &archive, RepairCategory::Archive, true},
        {"archive.zip", &archive, RepairCategory::Archive, false},
        {"junk.bin", &junk, RepairCategory::Unknown, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = folder.path() / c.name;
        WriteAll(path, *c.bytes);
        std::string error;
        const features::FileDetection found = features::DetectFileFormat(path, &error);
        EXPECT_TRUE(error.empty()) << error;
        EXPECT_EQ(found.category, c.category);
        EXPECT_EQ(!found.contentFormat.empty(), c.noted) << found.contentFormat;
        // The shorter call must reach the same category as the full detection.
        EXPECT_EQ(features::DetectFileCategory(path, &error), c.category);
    }
}

} // namespace
} // namespace batch_repair_test
