// Files written into a folder held open: what is left on disk when the folder's
// path, or the entry at the file's name, is swapped meanwhile.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/ConfinedFolder.h"

namespace fs = std::filesystem;
using vemtra::platform::ConfinedFolder;

namespace {

// A temporary folder with a unique name, removed with its contents when the test's scope ends.
// Links planted in it are removed as links, so their targets are not touched through them.
class Scratch {
public:
    Scratch()
    {
        // mkdtemp overwrites the X characters in place, so the name has to be in a writable
        // string.
        std::string pattern = (fs::temp_directory_path() / "vemtra-confined-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~Scratch()
    {
        // With an error code, remove_all reports a failed removal there instead of throwing out of
        // the destructor.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    fs::path operator/(const std::string& name) const { return path_ / name; }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Makes missing parent folders first, so a path inside a folder that does not exist yet makes that
// folder too. The stream is a temporary and is closed, hence flushed, at the end of its statement.
void Write(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, so a comparison with expected text also
// fails when the file is missing.
std::string Read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// lstat describes a link itself and not its target, so a link left in place gives S_IFLNK. The
// result is 0 when nothing is at the path.
mode_t TypeOf(const fs::path& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

// Builds the callback that replaceFile calls with an open descriptor. The text is captured by
// copy, so the callback does not depend on the argument's lifetime; a short write counts as a
// failure.
std::function<bool(int)> Writes(const std::string& text)
{
    return [text](int fd) { return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()); };
}

// Counts direct entries, names with a leading dot included but not "." and "..", so a leftover
// temporary file raises the count.
size_t EntriesIn(const fs::path& folder)
{
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Making a device node and giving a link to another user need root, so the checks that do so ask
// here first.
bool Root()
{
    return ::geteuid() == 0;
}

} // namespace

TEST(ConfinedFolder, OnlyRegularFilesAndLinksToThemAreReplaced)
{
    // The error is the errno value that replaceFile returns, with 0 for success. The plant
    // function puts something at the target name beforehand.
    struct Case {
        const char* name;
        std::function<void(const Scratch&, const fs::path&)> plant;
        int error;
        mode_t leftType; // what is at the name afterwards
    };
    // A link to a regular file, or to nothing, is itself replaced by the new file. A link to a
    // FIFO is refused, so the target's type counts, and the link stays as it was.
    const Case cases[] = {
        {"nothing", [](const Scratch&, const fs::path&) {}, 0, S_IFREG},
        {"regular file", [](const Scratch&, const fs::path& at) { Write(at, "old"); }, 0, S_IFREG},
        {"link to a file outside",
         [](const Scratch& s, const fs::path& at) { fs::create_symlink(s / "outside/kept.txt", at); }, 0, S_IFREG},
        {"dangling link", [](const Scratch& s, const fs::path& at) { fs::create_symlink(s / "outside/none", at); }, 0,
         S_IFREG},
        {"FIFO", [](const Scratch&, const fs::path& at) { ::mkfifo(at.c_str(), 0600); }, EINVAL, S_IFIFO},
        {"link to a FIFO",
         [](const Scratch& s, const fs::path& at) {
             ::mkfifo((s / "outside/fifo").c_str(), 0600);
             fs::create_symlink(s / "outside/fifo", at);
         },
         EINVAL, S_IFLNK},
        {"folder", [](const Scratch&, const fs::path& at) { Write(at / "inside.txt", "inside"); }, EINVAL, S_IFDIR},
    };
    for (const Case& c : cases) {
        Scratch scratch;
        // This also makes the outside folder, in which the FIFO case creates the target of its
        // link.
        Write(scratch / "outside/kept.txt", "kept");
        fs::create_directories(scratch / "folder");
        const fs::path at = scratch / "folder/r.json";
        c.plant(scratch, at);
        ConfinedFolder folder;
        ASSERT_EQ(folder.open((scratch / "folder").string(), false), 0);
        EXPECT_EQ(folder.replaceFile("r.json", Writes("receipt")), c.error) << c.name;
        EXPECT_EQ(TypeOf(at), c.leftType) << c.name;
        if (c.error == 0)
            EXPECT_EQ(Read(at), "receipt") << c.name;
        // Had the write followed the link, this file would now hold "receipt".
        EXPECT_EQ(Read(scratch / "outside/kept.txt"), "kept") << c.name;
        // The one entry is either the new file or the refused one; a leftover temporary file would
        // make it two.
        EXPECT_EQ(EntriesIn(scratch / "folder"), 1u) << c.name << ": a temporary file was left";
    }
    if (Root()) {
        // A private copy of the null device stands for the real one.
        Scratch scratch;
        fs::create_directories(scratch / "folder");
        ASSERT_EQ(::mknod((scratch / "folder/null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        ConfinedFolder folder;
        ASSERT_EQ(folder.open((scratch / "folder").string(), false), 0);
        EXPECT_EQ(folder.replaceFile("null", Writes("receipt")), EINVAL);
        // Checking the type as well as the error shows that the refused node was not swapped for a
        // regular file.
        EXPECT_EQ(TypeOf(scratch / "folder/null"), static_cast<mode_t>(S_IFCHR));
    }
}

// The entry at the name changes while the file is written: whatever was put
// there is found after the swap and put back.
TEST(ConfinedFolder, WhatAppearsAtTheNameWhileWritingStays)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;
        int error;
        mode_t leftType;
    };
    const Case cases[] = {
        {"FIFO", [](const fs::path& at) { ::mkfifo(at.c_str(), 0600); }, EINVAL, S_IFIFO},
        {"folder", [](const fs::path& at) { Write(at / "inside.txt", "inside"); }, EINVAL, S_IFDIR},
        {"regular file", [](const fs::path& at) { Write(at, "other"); }, 0, S_IFREG},
    };
    for (const Case& c : cases) {
        Scratch scratch;
        fs::create_directories(scratch / "folder");
        const fs::path at = scratch / "folder/r.json";
        ConfinedFolder folder;
        ASSERT_EQ(folder.open((scratch / "folder").string(), false), 0);
        // Planting from inside the callback means that a look at the name before writing began
        // found nothing there. Only a check at or after the swap can notice the new entry.
        const auto write = [&](int fd) {
            c.plant(at);
            return Writes("receipt")(fd);
        };
        EXPECT_EQ(folder.replaceFile("r.json", write), c.error) << c.name;
        EXPECT_EQ(TypeOf(at), c.leftType) << c.name;
        // The type alone would also match a new empty folder, so the contents are checked as well.
        if (c.leftType == S_IFDIR)
            EXPECT_EQ(Read(at / "inside.txt"), "inside");
        if (c.error == 0)
            EXPECT_EQ(Read(at), "receipt") << c.name;
        EXPECT_EQ(EntriesIn(scratch / "folder"), 1u) << c.name << ": a temporary file was left";
    }
}

// The folder's path is turned into a link elsewhere once it is open: every
// write still lands in the folder that was opened.
TEST(ConfinedFolder, AHeldFolderKeepsItsWritesWhenItsPathIsSwapped)
{
    Scratch scratch;
    Write(scratch / "source/item.tmp", "item");
    fs::create_directories(scratch / "elsewhere");
    ConfinedFolder folder;
    // The folder does not exist yet; the true argument lets open make it.
    ASSERT_EQ(folder.open((scratch / "q").string(), true), 0);
    // A descriptor stays with the folder through a rename, while the old path now leads through
    // the link to elsewhere. Both steps must come after open, or the link itself would be opened.
    fs::rename(scratch / "q", scratch / "moved");
    fs::create_symlink(scratch / "elsewhere", scratch / "q");

    EXPECT_EQ(folder.replaceFile("r.json", Writes("receipt")), 0);
    // createFile hands back an open descriptor, which the caller has to close.
    int fd = -1;
    ASSERT_EQ(folder.createFile("new.json", fd), 0);
    ::close(fd);
    ConfinedFolder source;
    ASSERT_EQ(source.open((scratch / "source").string(), false), 0);
    std::string chosen;
    // The source is given as a descriptor plus a name, and the last argument receives the name
    // actually used, which may differ from the wanted one.
    EXPECT_EQ(folder.moveInto(source.descriptor(), "item.tmp", "item.tmp.1234", chosen), 0);

    EXPECT_EQ(Read(scratch / "moved/r.json"), "receipt");
    EXPECT_EQ(TypeOf(scratch / "moved/new.json"), static_cast<mode_t>(S_IFREG));
    EXPECT_EQ(Read(scratch / "moved" / chosen), "item");
    // An operation that looked up the path q again would have left its file here.
    EXPECT_EQ(EntriesIn(scratch / "elsewhere"), 0u);
}

TEST(ConfinedFolder, MadeFoldersAreTheOwnersAndNothingIsReplacedByAMove)
{
    Scratch scratch;
    ConfinedFolder folder;
    ASSERT_EQ(folder.open((scratch / "a/b").string(), true), 0);
    // The folder made on the way is checked as well as the last one; mask 077 covers all
    // permission bits of group and others.
    for (const char* made : {"a", "a/b"}) {
        struct stat info {};
        ASSERT_EQ(::stat((scratch / made).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 077, 0u) << made;
    }
    // With item and item.1 taken, the first free name for the moved file is item.2, and both older
    // files must keep their text.
    Write(scratch / "a/b/item", "first");
    Write(scratch / "a/b/item.1", "second");
    Write(scratch / "from/item", "third");
    ConfinedFolder from;
    ASSERT_EQ(from.open((scratch / "from").string(), false), 0);
    std::string chosen;
    ASSERT_EQ(folder.moveInto(from.descriptor(), "item", "item", chosen), 0);
    EXPECT_EQ(chosen, "item.2");
    EXPECT_EQ(Read(scratch / "a/b/item"), "first");
    EXPECT_EQ(Read(scratch / "a/b/item.1"), "second");
    EXPECT_EQ(Read(scratch / "a/b/item.2"), "third");
    int fd = -1;
    // Unlike replaceFile, createFile refuses a name that is already in use.
    EXPECT_EQ(folder.createFile("item", fd), EEXIST);
    // A name must be a single entry of the folder: one with a path in it, or "..", would lead
    // outside and is refused.
    EXPECT_EQ(folder.createFile("../escape", fd), EINVAL);
    EXPECT_EQ(folder.replaceFile("..", Writes("x")), EINVAL);
}

TEST(ConfinedFolder, LinksOnTheWayMustBeTrusted)
{
    Scratch scratch;
    fs::create_directories(scratch / "target/inner");
    Write(scratch / "file", "a file");
    fs::create_symlink(scratch / "target", scratch / "own-link");
    ConfinedFolder folder;
    // This link belongs to the user who runs the test, so it is followed.
    EXPECT_EQ(folder.open((scratch / "own-link/inner").string(), false), 0);
    // Even when open may make folders, a regular file on the way is an error and is not replaced.
    EXPECT_EQ(folder.open((scratch / "file/inner").string(), true), ENOTDIR);
    EXPECT_EQ(folder.open((scratch / "missing").string(), false), ENOENT);
    if (!Root())
        GTEST_SKIP() << "a link another user owns needs root to make";
    // Another user's link, met directly or inside the text of a trusted one.
    fs::create_symlink(scratch / "target", scratch / "their-link");
    // lchown changes the owner of the link itself, where chown would change the folder it points
    // to.
    ASSERT_EQ(::lchown((scratch / "their-link").c_str(), 65534, 65534), 0);
    fs::create_symlink(scratch / "their-link/inner", scratch / "own-link-through-theirs");
    EXPECT_EQ(folder.open((scratch / "their-link/inner").string(), false), ELOOP);
    EXPECT_EQ(folder.open((scratch / "own-link-through-theirs").string(), false), ELOOP);
    EXPECT_EQ(folder.open((scratch / "their-link/new").string(), true), ELOOP);
    // The refusal has to come before anything is made: a folder created through the link would
    // appear in target.
    EXPECT_FALSE(fs::exists(scratch / "target/new"));
}
