/*
 * These tests build small files, links and folders on the real file system and compare what the
 * attribute, size and change-flag readers report with facts the test set up itself. Each file test
 * owns a temporary folder that vanishes at the end of its scope, so what it makes must still be
 * deletable by then. The last test covers environment values and the user folder list instead, and
 * it changes variables of its own process, which it unsets again afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Environment.h"
#include "platform/FileAttributes.h"

namespace fs = std::filesystem;
using namespace vemtra::platform;

namespace {

// Owns a fresh folder for one test and deletes it with its contents on destruction, also when an
// ASSERT leaves the test early.
class Folder {
public:
    Folder()
    {
        // mkdtemp writes the chosen name over the X characters, so the pattern has to be a
        // writable array, not a pointer to a literal. The folder is created below the current
        // directory, and the absolute path keeps it valid if that directory changes.
        char pattern[] = "attributes-XXXXXX";
        path_ = fs::absolute(::mkdtemp(pattern));
    }
    ~Folder() { fs::remove_all(path_); }
    fs::path operator/(const std::string& name) const { return path_ / name; }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

void WriteBytes(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace

TEST(FileAttributes, LinuxMeaningsOfTheAttributes)
{
    Folder dir;
    WriteBytes(dir / "plain", "abc");
    WriteBytes(dir / ".hidden", "x");
    WriteBytes(dir / "locked", "x");
    ::chmod((dir / "locked").c_str(), 0444);
    fs::create_directories(dir / ".config");
    fs::create_symlink("plain", dir / "link");
    fs::create_symlink("nowhere", dir / "dangling");
    // These two bytes are not valid UTF-8, but Linux accepts them in a file name, so a reader must
    // pass names through unconverted.
    WriteBytes(dir / "\xFF\xFE", "x");

    const FileAttributes plain = readFileAttributes((dir / "plain").string());
    EXPECT_TRUE(plain.exists && plain.regularFile);
    EXPECT_FALSE(plain.reparsePoint || plain.readOnly || plain.hidden || plain.system || plain.directory);
    EXPECT_EQ(plain.size, 3u);
    EXPECT_TRUE(readFileAttributes((dir / ".hidden").string()).hidden);
    EXPECT_TRUE(readFileAttributes((dir / "locked").string()).readOnly);
    // The trailing slash leaves an empty last component; the leading dot must still be found in
    // the name before it.
    const FileAttributes config = readFileAttributes((dir / ".config/").string());
    EXPECT_TRUE(config.directory && config.hidden);
    // The target is a regular file, so regularFile being false shows that the link itself is
    // described, not what it points to.
    const FileAttributes link = readFileAttributes((dir / "link").string());
    EXPECT_TRUE(link.exists && link.reparsePoint);
    EXPECT_FALSE(link.regularFile);
    EXPECT_TRUE(readFileAttributes((dir / "dangling").string()).reparsePoint);
    EXPECT_TRUE(readFileAttributes((dir / "\xFF\xFE").string()).exists);
    EXPECT_FALSE(readFileAttributes((dir / "missing").string()).exists);
    EXPECT_FALSE(readFileAttributes("").exists);
    // A lone dot names the current folder; its dot does not mark a hidden name.
    EXPECT_FALSE(readFileAttributes(".").hidden);
    EXPECT_FALSE(readFileAttributes("/").hidden);
}

TEST(FileAttributes, AllocatedSizeCountsBlocksNotLength)
{
    Folder dir;
    WriteBytes(dir / "sparse", "");
    // Growing the file writes no data, so a file system with sparse files reports 268435456 bytes
    // of length but hardly any blocks.
    fs::resize_file(dir / "sparse", 256 * 1024 * 1024);
    const FileAttributes sparse = readFileAttributes((dir / "sparse").string());
    EXPECT_EQ(sparse.size, 256u * 1024 * 1024);
    EXPECT_LT(sparse.allocatedSize, sparse.size);
    struct stat info {};
    ASSERT_EQ(::stat((dir / "sparse").c_str(), &info), 0);
    // st_blocks counts units of 512 bytes, whatever block size the file system uses.
    EXPECT_EQ(allocatedSize((dir / "sparse").string()), static_cast<uint64_t>(info.st_blocks) * 512);
    WriteBytes(dir / "full", std::string(100000, 'x'));
    fs::create_symlink("full", dir / "link");
    // Here the link is followed: its own few bytes could not account for 100000.
    EXPECT_GE(allocatedSize((dir / "link").string()), 100000u);
    EXPECT_EQ(allocatedSize((dir / "missing").string()), 0u);
}

// The flags that forbid a removal are read from the entry itself: a link, a
// FIFO or a missing name gives none and never waits.
TEST(FileAttributes, ChangeLocksOfTheEntryItself)
{
    Folder dir;
    WriteBytes(dir / "immutable", "x");
    WriteBytes(dir / "append", "x");
    fs::create_directories(dir / "plain");
    fs::create_symlink("immutable", dir / "link");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const bool set = std::system(("chattr +i '" + (dir / "immutable").string() + "' 2>/dev/null").c_str()) == 0 &&
                     std::system(("chattr +a '" + (dir / "append").string() + "' 2>/dev/null").c_str()) == 0;
    ChangeLocks locks;
    if (set) {
        ASSERT_TRUE(readChangeLocks((dir / "immutable").string(), locks));
        EXPECT_TRUE(locks.immutable && !locks.appendOnly);
        // Cleared so that the immutable flag read before cannot leak into the next check.
        locks = {};
        ASSERT_TRUE(readChangeLocks((dir / "append").string(), locks));
        EXPECT_TRUE(locks.appendOnly && !locks.immutable);
        // The flags have to go before the folder's destructor runs, because neither an immutable
        // nor an append-only file can be deleted.
        std::system(("chattr -i -a '" + (dir / "immutable").string() + "' '" + (dir / "append").string() + "'").c_str());
    }
    locks = {};
    // A file system without such flags may refuse the reading, so the values are checked only when
    // it succeeds.
    if (readChangeLocks((dir / "plain").string(), locks))
        EXPECT_FALSE(locks.immutable || locks.appendOnly);
    for (const char* name : {"link", "fifo", "missing"})
        EXPECT_FALSE(readChangeLocks((dir / name).string(), locks)) << name;
    EXPECT_FALSE(readChangeLocks(std::string(), locks));
    // Skipping comes last so that the checks that need no chattr have run by then.
    if (!set)
        GTEST_SKIP() << "chattr +i/+a cannot be set here (it needs root and a file system that keeps the flags)";
}

TEST(Environment, ValuesWorkingFolderAndUserFolders)
{
    Folder dir;
    ::setenv("VEMTRA_ENV_TEST", "a\xFF b", 1);
    // The 0xFF byte must come back unchanged. The space in the literal also ends the hex escape,
    // which would otherwise take the b as another digit.
    EXPECT_EQ(environmentValue("VEMTRA_ENV_TEST"), "a\xFF b");
    ::unsetenv("VEMTRA_ENV_TEST");
    EXPECT_EQ(environmentValue("VEMTRA_ENV_TEST"), "");
    EXPECT_EQ(currentDirectory(), fs::current_path().string());

    const fs::path config = dir / "config";
    fs::create_directories(config);
    WriteBytes(config / "user-dirs.dirs", "# comment\n"
                                     "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                     "XDG_DOWNLOAD_DIR=\"$HOME/Herunter\\\"laden\"\n"
                                     "XDG_MUSIC_DIR=\"/data/music\"\n"
                                     "XDG_VIDEOS_DIR=\"relative/videos\"\n"
                                     "XDG_PICTURES_DIR=$HOME/unquoted\n"
                                     "OTHER_DIR=\"/x\"\n");
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // Results keep the order of the file. $HOME becomes the argument and the escaped quote loses
    // its backslash, while the relative path, the unquoted value and the key without the XDG_
    // prefix are dropped.
    EXPECT_EQ(xdgUserDirectories("/home/ann"),
              (std::vector<std::string>{"/home/ann/Desktop", "/home/ann/Herunter\"laden", "/data/music"}));
    // Without a home folder the $HOME entries cannot be resolved and fall away; the absolute one
    // stays.
    EXPECT_EQ(xdgUserDirectories(""), (std::vector<std::string>{"/data/music"}));
    ::setenv("XDG_CONFIG_HOME", (dir / "none").c_str(), 1);
    EXPECT_TRUE(xdgUserDirectories("/home/ann").empty());
    ::unsetenv("XDG_CONFIG_HOME");
}
