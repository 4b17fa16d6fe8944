/*
 * Tests the helpers for variables, wildcards, path ids, file ages and paths against a real POSIX
 * file system. The pure text functions are driven by tables of input and expected output, while
 * the rest work on files, links and a named pipe in a TempDir. Environment variables and the
 * working folder belong to the whole process, so tests that change them confine the change to a
 * scope or undo it by hand. Several checks pin what failure looks like, since these helpers answer
 * with an empty text, zero or false.
 */
#include <unistd.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "support/CleanupTestSupport.h"
#include "sys_cleaning/CoreUtil.h"

namespace fs = std::filesystem;
using namespace sys_cleaning::common;
using cleanup_test::ScopedEnv;
using cleanup_test::TempDir;

TEST(CoreUtil, ExpandVariables)
{
    struct Case {
        std::optional<std::string> temp, tmp, home, userProfile, xdgCache;
        std::string text;
        std::string expected;
    };
    const std::nullopt_t unset = std::nullopt;
    // One reference that cannot be resolved empties the whole result: "${HOME}/x/${NOPE_NOT_SET}"
    // gives "" and not "/h/x/", so a rule never ends up on a shortened path. TEMP falls back to
    // TMP, HOME to USERPROFILE when unset or empty, and XDG_CACHE_HOME to .cache under the home
    // folder. An unclosed "${" is plain text.
    const Case cases[] = {
        {unset, "/t", "/h", unset, unset, "${TEMP}\\a.tmp", "/t\\a.tmp"},
        {unset, unset, "/h", unset, unset, "${TEMP}\\a.tmp", ""},
        {"/T", "/t", "/h", unset, unset, "${TEMP}/x", "/T/x"},
        {unset, unset, "/h", unset, unset, "${TMP}", ""},
        {unset, "/t", "/h", unset, unset, "${TMP}", "/t"},
        {unset, unset, "/h", unset, unset, "/a/${HOME", "/a/${HOME"},
        {unset, unset, "/h", unset, unset, "${HOME}/x/${NOPE_NOT_SET}", ""},
        {unset, unset, unset, "/u", unset, "${XDG_CACHE_HOME}/thumbs", "/u/.cache/thumbs"},
        {unset, unset, unset, unset, unset, "${XDG_CACHE_HOME}/thumbs", ""},
        {unset, unset, "/h", unset, "/c", "${XDG_CACHE_HOME}", "/c"},
        {unset, unset, "/h", "/u", unset, "${HOME}", "/h"},
        {unset, unset, "", "/u", unset, "${HOME}", "/u"},
        {unset, unset, "/h", unset, unset, "${}", ""},
        {unset, unset, "/h", unset, unset, "${home}", ""},
        {unset, unset, "/h", unset, unset, "no references", "no references"},
        // A value that holds "${" is not expanded again.
        {"${HOME}", unset, "/h", unset, unset, "${TEMP}+${HOME}", "${HOME}+/h"},
    };
    for (const Case& c : cases) {
        // All the variables are set or cleared for each case, so values from the machine running
        // the test cannot leak into a fallback.
        ScopedEnv temp("TEMP", c.temp), tmp("TMP", c.tmp), home("HOME", c.home), profile("USERPROFILE", c.userProfile),
            cache("XDG_CACHE_HOME", c.xdgCache), nope("NOPE_NOT_SET", std::nullopt);
        EXPECT_EQ(ExpandVariables(c.text), c.expected) << c.text;
    }
}

TEST(CoreUtil, WildcardMatch)
{
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    };
    const Case cases[] = {
        {"*.LOG", "setup.log", true},  {"a?c", "ac", false},          {"a?c", "abc", true},
        {"", "", true},                {"**", "", true},              {"", "a", false},
        {"*", "", true},               {"?", "", false},              {"*a*b", "xaxxb", true},
        {"*a*b", "xaxxbc", false},     {"a*b*c", "abbbc", true},      {"ntuser.*", "NTUSER.DAT", true},
        {"*.tmp", "a.tmp.bak", false}, {"*x", "xxxxxxxxxxxxy", false}, {"\xC3\x89*", "\xC3\xA9t\xC3\xA9", false},
        {"\xC3\xA9*", "\xC3\xA9t\xC3\xA9", true}, {"?", "\xC3\xA9", false}, {"??", "\xC3\xA9", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WildcardMatch(c.pattern, c.text), c.matches) << c.pattern << " / " << c.text;
}

TEST(CoreUtil, MatchesAnyPatternHandsBackTheFirstMatch)
{
    std::string matched;
    // Patterns are tried in list order, so "*.tmp" fails first and "*.log" is the one handed back.
    EXPECT_TRUE(MatchesAnyPattern({"*.tmp", "*.log"}, "/var/x/a.log", &matched));
    EXPECT_EQ(matched, "*.log");
    EXPECT_FALSE(MatchesAnyPattern({}, "/var/x/a.log", &matched));
    // The last argument may be null when the caller does not need the pattern.
    EXPECT_FALSE(MatchesAnyPattern({"*.tmp", "?"}, "/var/x/", nullptr));
    EXPECT_TRUE(MatchesAnyPattern({"a", "**"}, "/var/x/", &matched));
    EXPECT_EQ(matched, "**");
    // A name that is not UTF-8 is matched byte by byte.
    EXPECT_TRUE(MatchesAnyPattern({"*\xFF.bin"}, "/x/a\xFF.bin", nullptr));
}

TEST(CoreUtil, StablePathId)
{
    // With no bytes to hash, the id is the start value itself in hex.
    EXPECT_EQ(StablePathId(""), "14650fb0739d0383");
    EXPECT_EQ(StablePathId("C:/Temp/A.TXT"), StablePathId("c:/temp/a.txt"));
    EXPECT_NE(StablePathId("/tmp/a"), StablePathId("/tmp/b"));
    // FNV-1a over one byte from the project's start value.
    uint64_t hash = 0x14650fb0739d0383ull;
    // The input below is "A", but the byte hashed is 'a', because letters are lowered before
    // hashing. The multiplication wraps modulo 2^64, as unsigned arithmetic does.
    hash ^= 'a';
    hash *= 0x100000001b3ull;
    std::ostringstream hex;
    hex << std::hex << hash;
    EXPECT_EQ(StablePathId("A"), hex.str());
    for (const char* text : {"", "x", "/very/long/path/with/many/components.txt"}) {
        const std::string id = StablePathId(text);
        EXPECT_GE(id.size(), 1u);
        EXPECT_LE(id.size(), 16u);
        // Ids are printed without zero padding, so they can be shorter than 16 digits and code
        // must not rely on a fixed width.
        EXPECT_NE(id[0], '0');
    }
}

TEST(CoreUtil, AgesTimesAndReceiptPath)
{
    TempDir dir;
    const fs::path old = dir / "old", future = dir / "future";
    cleanup_test::WriteFile(old, "x");
    cleanup_test::WriteFile(future, "x");
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(old, now - std::chrono::hours(48));
    fs::last_write_time(future, now + std::chrono::hours(48));

    // A minimum age of 0 passes even when the file is missing. Any positive age needs a real
    // timestamp, so a missing file then counts as too young.
    EXPECT_TRUE(IsOldEnough(dir / "missing", 0));
    EXPECT_FALSE(IsOldEnough(dir / "missing", 1));
    EXPECT_TRUE(IsOldEnough(old, 47 * 3600));
    EXPECT_FALSE(IsOldEnough(old, 49 * 3600));
    // A timestamp in the future means a negative age, which must not wrap into a huge unsigned one
    // and make the file look old.
    EXPECT_FALSE(IsOldEnough(future, 1));
    const uint64_t modified = ModifiedUnixSeconds(old);
    // The five seconds of slack cover rounding to whole seconds and the time between the calls.
    EXPECT_NEAR(static_cast<double>(NowUnixSeconds() - modified), 48.0 * 3600, 5);
    EXPECT_EQ(ModifiedUnixSeconds(dir / "missing"), 0u);

    // Receipts live in the user's data folder, not in the temporary one.
    ScopedEnv tmpdir("TMPDIR", dir.path().string());
    ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
    const std::string receipt = DefaultReceiptPath();
    const std::string name = fs::path(receipt).filename().string();
    EXPECT_EQ(fs::path(receipt).parent_path(), dir / "data/vemtra/receipts");
    {
        // An empty XDG_DATA_HOME counts as unset, so the path falls back to .local/share under
        // HOME. The name checked below was taken before this block.
        ScopedEnv noData("XDG_DATA_HOME", "");
        ScopedEnv home("HOME", (dir / "home").string());
        EXPECT_EQ(fs::path(DefaultReceiptPath()).parent_path(), dir / "home/.local/share/vemtra/receipts");
    }
    ASSERT_EQ(name.rfind("syscleaning_receipt_", 0), 0u);
    // The prefix has 20 characters and ".json" has 5, so more than 25 guarantees at least one
    // digit between them and keeps the substr and digits[0] below in range.
    ASSERT_GT(name.size(), 25u);
    EXPECT_EQ(name.substr(name.size() - 5), ".json");
    const std::string digits = name.substr(20, name.size() - 25);
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_NE(digits[0], '0');
}

TEST(CoreUtil, FilesFoldersAndContainment)
{
    TempDir dir;
    fs::create_directories(dir / "empty");
    fs::create_directories(dir / "full/sub");
    cleanup_test::WriteFile(dir / "full/sub/f", std::string("\xEF\xBB\xBF{\r\n}\0x", 7));
    ::mkfifo((dir / "fifo").c_str(), 0600);

    // Only an existing folder without entries counts as empty. A regular file or a missing path
    // gives false, so false does not mean that there is content.
    EXPECT_TRUE(IsDirectoryEmpty(dir / "empty"));
    EXPECT_FALSE(IsDirectoryEmpty(dir / "full"));
    EXPECT_FALSE(IsDirectoryEmpty(dir / "full/sub/f"));
    EXPECT_FALSE(IsDirectoryEmpty(dir / "missing"));

    // The bytes come back unchanged: the UTF-8 byte order mark is not stripped and CR LF is not
    // turned into LF.
    EXPECT_EQ(ReadTextFile(dir / "full/sub/f"), std::string("\xEF\xBB\xBF{\r\n}\0x", 7));
    // A folder or a missing file reads as empty text, which callers cannot tell from a file that
    // really is empty.
    EXPECT_EQ(ReadTextFile(dir / "full"), "");
    EXPECT_EQ(ReadTextFile(dir / "missing"), "");
    EXPECT_EQ(ReadTextFile(dir / "fifo"), ""); // would block if it were opened

    EXPECT_TRUE(PathEqualsOrInside(dir / "full/sub/f", dir / "full"));
    EXPECT_TRUE(PathEqualsOrInside(dir / "full", dir / "full/"));
    EXPECT_TRUE(PathEqualsOrInside(dir / "full/sub/../sub", dir / "full/sub"));
    // Containment goes by whole path components, so the shared prefix "full" does not put "fullx"
    // inside it.
    EXPECT_FALSE(PathEqualsOrInside(dir / "fullx", dir / "full"));
    EXPECT_FALSE(PathEqualsOrInside(dir / "Full/sub", dir / "full"));
    EXPECT_FALSE(PathEqualsOrInside(dir / "full", dir / "full/sub"));

    // The part that does not exist, nothing/x, is kept after the existing part is resolved. The
    // expected path is not resolved, so the temporary folder's own path must be free of links.
    EXPECT_EQ(WeakCanonical(dir / "full/./sub/../nothing/x"), dir / "full/nothing/x");
    // A trailing slash is dropped except for the root itself. Case is kept, unlike in
    // StablePathId, so two names differing only in case stay two keys.
    EXPECT_EQ(PathKey("/a/b/"), "/a/b");
    EXPECT_EQ(PathKey("/"), "/");
    EXPECT_EQ(PathKey("/Photos"), "/Photos");
    EXPECT_NE(PathKey("/Photos"), PathKey("/photos"));
}

// A relative path is the place it names from the working folder now: the
// folders above its last name resolved as the system would, the last name
// kept as it is (a link stays the link).
TEST(CoreUtil, AbsolutePathNamesWhatTheRelativePathNamesNow)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "real/sub");
    std::filesystem::create_directory_symlink(dir / "real", dir / "via");
    std::filesystem::create_symlink("/etc", dir / "real/sub/last");
    // The expected paths start from the resolved folder, because links above the last name are
    // resolved in the results too.
    const std::string base = std::filesystem::canonical(dir.path()).string();
    // The working folder is shared by the whole process and has to be put back before the TempDir
    // goes away. The loop uses EXPECT, which carries on after a failure, so the restoring line is
    // still reached.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    // "via/sub/last" shows both halves of the rule: the link via becomes real, but last stays
    // itself and does not turn into /etc. An absolute path is returned untouched, even with ".."
    // in it, and an empty one stays empty instead of naming the working folder.
    const struct {
        const char* given;
        std::string expected;
    } cases[] = {
        {"real/sub/x", base + "/real/sub/x"},
        {"via/sub/last", base + "/real/sub/last"},
        {"real/sub/..", base + "/real"},
        {".", base},
        {"missing/x", base + "/missing/x"},
        {"/abs/../x", "/abs/../x"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AbsolutePath(c.given), c.expected) << c.given;
    std::filesystem::current_path(before);
}
