/*
 * Checks the path and file helpers against a real file system: choosing output names, reading,
 * writing, copying, and passing on progress. Tests that make files do so inside a TempFolder of
 * their own, which goes away with its contents, so they do not depend on each other. The usual
 * path is that Touch lays out the starting files, a helper runs, and Content reads the result back
 * without using the helpers under test. The code needs a POSIX system for its pipes, links, child
 * process and file-size limit.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "CoreUtil.h"
#include "platform/ReadOnlyFileMapping.h"

namespace core_util_test {
namespace {

namespace fs = std::filesystem;
using namespace data_repair;
using namespace data_repair::common;

namespace {

class TempFolder {
public:
    TempFolder()
    {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal. The path is copied into path_ before the array goes out of scope.
        char pattern[] = "/tmp/vemtra-repair-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~TempFolder()
    {
        // The overload with an error code reports a failed removal without throwing. An exception
        // leaving a destructor would end the whole test run.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

// Creates the file or replaces its contents. The temporary stream is closed at the end of the
// statement, so the bytes can be read as soon as this returns.
void Touch(const fs::path& path, const std::string& content = "x")
{
    std::ofstream(path, std::ios::binary) << content;
}

// A missing file gives an empty string, so comparing with non-empty text also proves that the file
// exists.
std::string Content(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(RepairPaths, ExtensionAndStem)
{
    // Only the last dot of the last path component counts, and a leading dot belongs to the name:
    // "archive.tar.gz" gives "gz", while ".hidden" and "dir.d/file" give nothing.
    const std::pair<const char*, const char*> extensions[] = {
        {"photo.JPG", "jpg"}, {"archive.tar.gz", "gz"}, {"noext", ""}, {".hidden", ""}, {"..", ""},
        {"name.", ""},        {"dir.d/file", ""},       {"dir/", ""},  {"a/b.PnG", "png"}};
    for (const auto& [path, extension] : extensions)
        EXPECT_EQ(ExtensionLower(path), extension) << path;
    // A path that ends in a slash has no file name to take a stem from, so the fixed word
    // "repaired" stands in. Only the last extension is cut: "a.b.c" keeps "a.b".
    const std::pair<const char*, const char*> stems[] = {
        {"in/photo.JPG", "photo"}, {"folder/", "repaired"}, {".hidden", ".hidden"}, {"a.b.c", "a.b"}, {"x", "x"}};
    for (const auto& [path, stem] : stems)
        EXPECT_EQ(StemString(path), stem) << path;
    // The two bytes after "C" are one UTF-8 letter and must come through unchanged, since altering
    // single bytes of it could break the character.
    EXPECT_EQ(ToLowerAscii("AbC\xC3\x84"), "abc\xC3\x84");
    const FileRef ref = MakeFileRef("in/photo.JPG");
    EXPECT_EQ(ref.path, "in/photo.JPG");
    EXPECT_EQ(ref.fileName, "photo.JPG");
    // MakeFileRef leaves the extension empty even though the name ends in ".JPG", so code that
    // needs it must not count on finding it here.
    EXPECT_TRUE(ref.extension.empty());
    EXPECT_EQ(MakeFileRef("in/").fileName, "");
}

TEST(RepairPaths, WildcardMatch)
{
    // The pattern must cover the whole text, ignoring case; "*" may stand for nothing and "?"
    // takes exactly one character. For "a*b*c" on "abxbc" the stars can take "" and "xb"; on
    // "abxb" no "c" is left to match the end.
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    } cases[] = {
        {"*.JPG", "a.jpg", true}, {"?", "", false},     {"*", "", true},        {"", "", true},
        {"", "a", false},         {"a*b*c", "abxbc", true}, {"a*b*c", "abxb", false}, {"a?c", "abc", true},
        {"a?c", "ac", false},     {"*x*", "aXb", true}, {"**", "anything", true}, {"*.png", "a.png.bak", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WildcardMatch(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
}

TEST(RepairPaths, OutputNamesAreNumberedAndNeverTheInput)
{
    TempFolder folder;
    const fs::path input = folder / "photo.JPG";
    Touch(input);
    const std::string in = input.string();
    EXPECT_EQ(ResolveOutputPath(in, "", "", "_repaired", "jpg", false), folder / "photo_repaired.jpg");
    // An empty extension argument keeps the input's own, including its case; a given one is passed
    // without a dot.
    EXPECT_EQ(ResolveOutputPath(in, "", "", "_repaired", "", false), folder / "photo_repaired.JPG");
    EXPECT_EQ(ResolveOutputPath("bare.gif", "", "", "_repaired", "", false), fs::path("bare_repaired.gif"));
    EXPECT_EQ(ResolveOutputPath("noext", "", "", "_repaired", "", false), fs::path("noext_repaired"));
    EXPECT_EQ(ResolveOutputPath(in, "out", "", "_preview", "jpg", false), fs::path("out/photo_preview.jpg"));

    Touch(folder / "photo_repaired.jpg");
    for (int n = 1; n <= 3; ++n)
        Touch(folder / ("photo_repaired_" + std::to_string(n) + ".jpg"));
    // The plain name and numbers 1 to 3 are taken, so 4 is the first free one.
    EXPECT_EQ(ResolveOutputPath(in, "", "", "_repaired", "jpg", false), folder / "photo_repaired_4.jpg");
    EXPECT_EQ(UniqueOutputPath(folder / "photo_repaired.jpg", true), folder / "photo_repaired.jpg");
    // A dangling link is a taken name: writing through it would create a file elsewhere.
    fs::create_symlink(folder / "nowhere", folder / "link.jpg");
    EXPECT_EQ(UniqueOutputPath(folder / "link.jpg", false), folder / "link_1.jpg");

    const fs::path named = folder / "chosen.png";
    // A name chosen by the caller is used as it stands, without the suffix. If it is taken, it is
    // numbered like any other, as the next check shows.
    EXPECT_EQ(ResolveOutputPath(in, "", named.string(), "_repaired", "png", false), named);
    Touch(named);
    EXPECT_EQ(ResolveOutputPath(in, "", named.string(), "_repaired", "png", false), folder / "chosen_1.png");

    std::string error;
    EXPECT_TRUE(ResolveOutputPath(in, "", in, "_repaired", "", true, &error).empty());
    EXPECT_EQ(error, "output path is the input file");
    error.clear();
    // Joining paths does not remove the ".", so the text differs from the input path while naming
    // the same file. Comparing strings would miss this, and with overwrite on the input would be
    // lost.
    const std::string otherSpelling = (folder.path() / "." / "photo.JPG").string();
    EXPECT_TRUE(ResolveOutputPath(in, "", otherSpelling, "", "", true, &error).empty());
    EXPECT_EQ(error, "output path is the input file");
    fs::create_symlink(input, folder / "alias.JPG");
    error.clear();
    EXPECT_TRUE(ResolveOutputPath(in, "", (folder / "alias.JPG").string(), "", "", true, &error).empty());
    EXPECT_FALSE(error.empty());
    // Without overwrite the input's own name is numbered, not reused.
    EXPECT_EQ(ResolveOutputPath(in, "", in, "", "", false), folder / "photo_1.JPG");
}

TEST(RepairPaths, LongInputNamesGiveOutputNamesThatFit)
{
    TempFolder folder;
    // 250 bytes of ASCII, and 83 three-byte characters (249 bytes) whose cut
    // must not split a character.
    std::string cjk;
    for (int i = 0; i < 83; ++i)
        cjk += "\xE7\x85\xA7";
    // Both inputs fit the usual 255-byte limit for a name, at 250 and 253 bytes with ".jpg". The
    // nine bytes of "_repaired" would take them to 259 and 262, so the stem has to be shortened.
    for (const std::string& stem : {std::string(246, 'p'), cjk}) {
        const fs::path input = folder / (stem + ".jpg");
        Touch(input);
        const fs::path out = ResolveOutputPath(input.string(), "", "", "_repaired", "jpg", false);
        const std::string name = out.filename().string();
        // The five spare bytes leave room for the longest number suffix, "_9999", so a numbered
        // name still fits.
        EXPECT_LE(name.size() + 5, 255u) << name;
        // 13 is the length of "_repaired.jpg"; what comes before it is the shortened stem.
        EXPECT_EQ(name.substr(name.size() - 13), "_repaired.jpg");
        EXPECT_EQ(stem.compare(0, name.size() - 13, name, 0, name.size() - 13), 0) << "the stem's start is kept";
        std::string error;
        EXPECT_TRUE(data_repair::common::WriteBinaryFile(out, {1, 2, 3}, &error)) << error;
        // The write above took the name, so the next call must number it. The stem is cut at the
        // same place as before, and only "_1" is added.
        EXPECT_EQ(ResolveOutputPath(input.string(), "", "", "_repaired", "jpg", false).filename().string(),
                  name.substr(0, name.size() - 4) + "_1.jpg");
    }
    // A name the file system refuses is not "already exists".
    std::string error;
    // The name is 304 bytes long, more than common file systems accept.
    EXPECT_FALSE(data_repair::common::WriteBinaryFile(folder / (std::string(300, 'x') + ".jpg"), {1}, &error));
    EXPECT_EQ(error.find("already exists"), std::string::npos) << error;
}

TEST(RepairPaths, NoNameIsFreeWhenAllNumbersAreTaken)
{
    TempFolder folder;
    Touch(folder / "full.bin");
    // Takes every number that may be tried, so the search has to give up with an empty path and an
    // error.
    for (int n = 1; n <= 9999; ++n)
        Touch(folder / ("full_" + std::to_string(n) + ".bin"));
    std::string error;
    EXPECT_TRUE(UniqueOutputPath(folder / "full.bin", false, &error).empty());
    EXPECT_EQ(error, "no free output file name");
    ::unlink((folder / "full_9999.bin").c_str());
    // Only the last number was freed, which shows that 9999 itself is still tried.
    EXPECT_EQ(UniqueOutputPath(folder / "full.bin", false), folder / "full_9999.bin");
}

TEST(RepairFiles, ReadBinaryFileEdges)
{
    TempFolder folder;
    std::string error;
    // An empty buffer comes back both for a failed read and for an empty file; only the error text
    // tells them apart.
    EXPECT_TRUE(ReadBinaryFile(folder / "missing", &error).empty());
    EXPECT_EQ(error, "failed to open input file: no such file or directory");

    error.clear();
    Touch(folder / "empty", "");
    EXPECT_TRUE(ReadBinaryFile(folder / "empty", &error).empty());
    EXPECT_TRUE(error.empty());

    EXPECT_TRUE(ReadBinaryFile(folder.path(), &error).empty());
    EXPECT_EQ(error, "failed to open input file: it is a folder, not a file");

    // A named pipe is refused at once, without waiting for a writer.
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    EXPECT_TRUE(ReadBinaryFile(folder / "pipe", &error).empty());
    EXPECT_EQ(error, "failed to open input file: it is a named pipe, not a regular file");
    EXPECT_TRUE(ReadBinaryHead(folder / "pipe", 16, &error).empty());

    // The length is given because a string built from the literal alone would stop at the zero
    // byte.
    Touch(folder / "data", std::string("a\0b", 3));
    // A successful read leaves the error text alone, so a caller that reuses the string must clear
    // it first or may take an old message for a new failure.
    error = "untouched";
    EXPECT_EQ(ReadBinaryFile(folder / "data", &error), (ByteBuffer{'a', 0, 'b'}));
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(ReadBinaryHead(folder / "data", 2, &error), (ByteBuffer{'a', 0}));
    EXPECT_EQ(ReadTextFile(folder / "data"), std::string("a\0b", 3));
    EXPECT_EQ(ReadTextFile(folder / "missing"), "");
    EXPECT_EQ(PathSize(folder / "data"), 3u);
    EXPECT_EQ(PathSize(folder.path()), 0u);
    // Zero stands for a missing file and a folder as well as an empty file, so a size of 0 does
    // not prove that a file exists.
    EXPECT_EQ(PathSize(folder / "missing"), 0u);
}

TEST(RepairFiles, ShortReadFailsInsteadOfGivingZeros)
{
    // Kernel attribute files claim a page and hold a few bytes.
    const fs::path attribute = "/sys/kernel/uevent_seqnum";
    std::error_code ec;
    // When the size cannot be had, file_size returns the largest value and the comparison is
    // false; the check of ec after it, set by then, catches that case.
    if (fs::file_size(attribute, ec) <= Content(attribute).size() || ec)
        GTEST_SKIP() << "no attribute file that claims more bytes than it holds";
    std::string error;
    EXPECT_TRUE(ReadBinaryFile(attribute, &error).empty());
    EXPECT_EQ(error, "failed to read input file");
}

TEST(RepairFiles, FileLargerThanAQuarterOfMemoryFailsBeforeAllocating)
{
    TempFolder folder;
    const fs::path huge = folder / "huge.bin";
    Touch(huge, "");
    std::error_code ec;
    fs::resize_file(huge, MaxInputBytes() + 1, ec); // sparse: no disk space used
    // A file system may refuse a file this large, which says nothing about the reader, so the test
    // is skipped and not failed.
    if (ec)
        GTEST_SKIP() << "cannot make a sparse file: " << ec.message();
    std::string error;
    EXPECT_TRUE(ReadBinaryFile(huge, &error).empty());
    EXPECT_EQ(error, "input file is too large to be read into memory");
}

TEST(RepairFiles, WritesCreateFoldersAndNeverTruncateWithoutOverwrite)
{
    TempFolder folder;
    const fs::path deep = folder / "new/sub/out.bin";
    std::string error;
    ASSERT_TRUE(WriteBinaryFile(deep, {1, 2, 3}, &error)) << error;
    EXPECT_EQ(Content(deep), "\x01\x02\x03");

    EXPECT_FALSE(WriteBinaryFile(deep, {9}, &error));
    EXPECT_EQ(error, "output file already exists");
    EXPECT_EQ(Content(deep), "\x01\x02\x03");

    ASSERT_TRUE(WriteTextFile(deep, "new", &error, true));
    EXPECT_EQ(Content(deep), "new");
    ASSERT_TRUE(WriteBinaryFile(folder / "empty.bin", {}, &error));
    EXPECT_EQ(PathSize(folder / "empty.bin"), 0u);
    // One entry means that neither the refused write nor the replacing one left a helper file
    // beside the output.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder / "new/sub"), fs::directory_iterator()), 1);

    const OutputArtifact artifact = MakeArtifact(deep, "repaired-photo", "jpg");
    EXPECT_EQ(artifact.path, deep.string());
    EXPECT_EQ(artifact.sizeBytes, 3u);
    EXPECT_EQ(MakeArtifact(folder.path(), "k", "d").sizeBytes, 0u);

    // A regular file stands where a folder is needed, so the missing parent cannot be created.
    Touch(folder / "blocker");
    EXPECT_FALSE(WriteBinaryFile(folder / "blocker/out.bin", {1}, &error));
    EXPECT_EQ(error, "failed to open output file: not a directory");
}

TEST(RepairFiles, AFailedWriteLeavesNoPartialFile)
{
    TempFolder folder;
    Touch(folder / "kept.bin", "old");
    // A file-size limit makes the write fail part-way, in a child process.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must leave through _exit. Returning would run the TempFolder destructor and delete
    // the folder before the parent has looked at it, and would carry on with the remaining tests a
    // second time. Its findings reach the parent only as the exit code.
    if (child == 0) {
        // By default this signal kills the process at the limit. Ignored, it lets the write fail
        // with an error that can be reported.
        std::signal(SIGXFSZ, SIG_IGN);
        // The limit applies to the child alone. The first 4096 bytes of the 1048576 fit, so the
        // failure comes after some data has been written.
        rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const ByteBuffer big(1 << 20, 7);
        std::string error;
        const bool fresh = WriteBinaryFile(folder / "fresh.bin", big, &error, false);
        // Both calls share the error string, so the text checked below is the one from this
        // replacing write.
        const bool replaced = WriteBinaryFile(folder / "kept.bin", big, &error, true);
        // The system's reason follows the text.
        ::_exit(!fresh && !replaced && error == "failed to write output file: file too large" ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // The exit status means something only after a normal exit, so that is tested first; a child
    // killed by a signal fails here too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(fs::exists(folder / "fresh.bin"));
    // The old bytes survive only if the target is left alone until the new contents are complete.
    EXPECT_EQ(Content(folder / "kept.bin"), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

TEST(RepairFiles, PiecesAreWrittenInOrderOrNotAtAll)
{
    TempFolder folder;
    Touch(folder / "source", "0123456789");
    const int fd = ::open((folder / "source").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const std::string head = "head:";
    // A piece is either memory, given by pointer and size, or a range of an open file, given by
    // size, descriptor and offset. Four bytes from offset 3 of the source are "3456". Both head
    // and fd must stay valid until the last write.
    std::vector<OutputPiece> pieces = {{reinterpret_cast<const std::uint8_t*>(head.data()), head.size()},
                                       {nullptr, 4, fd, 3},
                                       {reinterpret_cast<const std::uint8_t*>(head.data()), 1}};
    std::string error;
    for (bool overwrite : {false, true}) {
        ASSERT_TRUE(WriteBinaryPieces(folder / "out", pieces, &error, overwrite)) << error;
        EXPECT_EQ(Content(folder / "out"), "head:3456h");
        fs::remove(folder / "out");
    }
    // The first call writes an empty file from no pieces, and the second then finds the name
    // taken. The message checked next shows that it was the second that failed.
    EXPECT_FALSE(WriteBinaryPieces(folder / "out", {}, &error) && WriteBinaryPieces(folder / "out", {}, &error));
    EXPECT_EQ(error, "output file already exists");
    fs::remove(folder / "out");

    // A range past the end of the source fails, and nothing is left behind.
    pieces[1].fileOffset = 8;
    // Four bytes from offset 8 would end at 12, but the source holds only 10. Both ways of writing
    // must notice this.
    for (bool overwrite : {false, true}) {
        EXPECT_FALSE(WriteBinaryPieces(folder / "out", pieces, &error, overwrite));
        EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
    }
    ::close(fd);
}

// Large pieces that lie in a mapped input are copied from its file: the
// output must hold the same bytes as writing them from memory would, and an
// input cut short meanwhile must fail the write instead of shortening it.
TEST(RepairFiles, PiecesOfAMappedInputKeepTheirBytes)
{
    TempFolder folder;
    std::string source(300000, '\0');
    // The term i * 7 alone repeats every 256 bytes. Adding i / 251 changes later stretches, so
    // bytes copied from a wrong offset that is 256 too far still differ.
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = char(i * 7 + i / 251);
    Touch(folder / "source", source);
    std::string error;
    auto mapping = vemtra::platform::ReadOnlyFileMapping::Open(folder / "source", 1, &error);
    ASSERT_NE(mapping, nullptr) << error;
    const std::uint8_t* base = mapping->data();
    // The pieces are out of file order and mix two large ranges with one of 9 bytes. The last ends
    // exactly at the end of the source, 230000 + 70000 = 300000.
    const std::vector<OutputPiece> pieces = {{base + 1000, 100000}, {base + 7, 9}, {base + 230000, 70000}};
    ASSERT_TRUE(WriteBinaryPieces(folder / "out", pieces, &error)) << error;
    EXPECT_EQ(Content(folder / "out"), source.substr(1000, 100000) + source.substr(7, 9) + source.substr(230000));

    // The mapping stays open while its file shrinks. The piece below covers bytes 150000 to
    // 249999, so its second half no longer exists.
    fs::resize_file(folder / "source", 200000);
    EXPECT_FALSE(WriteBinaryPieces(folder / "cut", {{base + 150000, 100000}}, &error));
    EXPECT_FALSE(fs::exists(folder / "cut"));
}

TEST(RepairFiles, CopyFile)
{
    TempFolder folder;
    Touch(folder / "a", "one");
    Touch(folder / "b", "two");
    std::string error;
    EXPECT_FALSE(CopyFile(folder / "a", folder / "b", false, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(Content(folder / "b"), "two");
    EXPECT_TRUE(CopyFile(folder / "a", folder / "b", true, &error));
    EXPECT_EQ(Content(folder / "b"), "one");
    EXPECT_TRUE(CopyFile(folder / "a", folder / "x/y/c", false, &error));
    EXPECT_EQ(Content(folder / "x/y/c"), "one");
}

namespace {
// Keeps each report for inspection. Cancellation follows the flag alone: Cancelled stays false
// below although OnProgress has already returned false.
struct RecordingProgress : IProgress {
    std::vector<Progress> seen;
    bool cancelled = false;
    bool OnProgress(const Progress& progress) override
    {
        seen.push_back(progress);
        return false;
    }
    bool IsCancelled() const override { return cancelled; }
};
} // namespace

TEST(RepairFiles, ProgressAndCancellation)
{
    // A null sink is allowed: the report is dropped and the work counts as not cancelled, so
    // callers need no check of their own.
    ReportProgress(nullptr, RepairCategory::Photo, "read", "p", 0, 1);
    EXPECT_FALSE(Cancelled(nullptr));
    RecordingProgress sink;
    ReportProgress(&sink, RepairCategory::Photo, "read", "p", 0, 1);
    ASSERT_EQ(sink.seen.size(), 1u);
    EXPECT_EQ(sink.seen[0].phase, "read");
    EXPECT_EQ(sink.seen[0].category, RepairCategory::Photo);
    EXPECT_EQ(sink.seen[0].total, 1u);
    EXPECT_FALSE(Cancelled(&sink));
    sink.cancelled = true;
    EXPECT_TRUE(Cancelled(&sink));
}

} // namespace
} // namespace core_util_test
