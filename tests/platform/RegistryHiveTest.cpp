/*
 * Exercises RegistryHive, a registry-like tree of keys and typed values kept in a file per root
 * inside a folder. The tests write through one object and read through another on the same folder,
 * so what they compare has passed through the disk. They also feed it malformed files, which must
 * read as empty and refuse changes, and let two processes write at once. HiveFolder gives each
 * trial a fresh place and removes it afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/RegistryHive.h"

namespace fs = std::filesystem;
using namespace vemtra::platform;

namespace {

class HiveFolder {
public:
    HiveFolder()
    {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a literal.
        char pattern[] = "hive-XXXXXX";
        // This inner folder does not exist yet; the hive has to create it on the first write,
        // which lets a test check the mode it chooses.
        path_ = fs::absolute(::mkdtemp(pattern)) / "registry";
    }
    // Removes the mkdtemp folder, one level above the path handed out.
    ~HiveFolder() { fs::remove_all(path_.parent_path()); }
    std::string str() const { return path_.string(); }

private:
    fs::path path_;
};

RegistryValue Value(const std::string& name, uint32_t type, const std::string& data)
{
    RegistryValue value;
    value.name = name;
    value.type = type;
    value.data = data;
    return value;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

TEST(RegistryHive, RoundTripWithoutLetterCase)
{
    HiveFolder folder;
    RegistryHive hive(RegistryRoot::CurrentUser, folder.str());
    // Nine bytes: a space, a backslash, a percent sign, a newline, a tab and a byte that is not
    // valid UTF-8. A value name may hold a backslash, which separates components only in key
    // paths.
    const std::string odd = std::string("a b\\c%\n\t\xFF", 9);
    ASSERT_EQ(hive.setValue("Software\\Vendor", Value("Text", RegSz, "caf\xC3\xA9")), RegistryOk);
    ASSERT_EQ(hive.setValue("Software\\Vendor", Value("", RegExpandSz, "%TEMP%\\x")), RegistryOk);
    // The explicit length keeps the leading zero byte, at which a C string would end.
    ASSERT_EQ(hive.setValue("Software\\Vendor", Value(odd, RegBinary, std::string("\0\x01\xFF", 3))), RegistryOk);
    ASSERT_EQ(hive.setValue("SOFTWARE\\vendor\\Sub Key", Value("List", RegMultiSz, std::string("a\0b", 3))), RegistryOk);
    ASSERT_EQ(hive.createKey("Software\\Empty"), RegistryOk);
    // Differs in letter case from the first write in both key and value name, yet must replace
    // that value, type included, and not add a fourth.
    ASSERT_EQ(hive.setValue("software\\VENDOR", Value("TEXT", RegDword, std::string("\x10\0\0\0", 4))), RegistryOk);

    struct stat info {};
    ASSERT_EQ(::stat(folder.str().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    const RegistryHive reader(RegistryRoot::CurrentUser, folder.str());
    RegistryValue value;
    ASSERT_EQ(reader.getValue("software\\vendor", "text", value), RegistryOk);
    EXPECT_EQ(value.type, static_cast<uint32_t>(RegDword)); // the later write replaced it
    ASSERT_EQ(reader.getValue("Software\\Vendor", odd, value), RegistryOk);
    EXPECT_EQ(value.data, std::string("\0\x01\xFF", 3));
    ASSERT_EQ(reader.getValue("Software\\Vendor", "", value), RegistryOk);
    EXPECT_EQ(value.data, "%TEMP%\\x");
    std::vector<std::string> keys;
    std::vector<RegistryValue> values;
    ASSERT_EQ(reader.enumerate("Software", keys, values), RegistryOk);
    // Names keep the spelling of their first use despite the later vendor and VENDOR, and Empty
    // comes first though it was created last.
    EXPECT_EQ(keys, (std::vector<std::string>{"Empty", "Vendor"}));
    RegistryKeyInfo info2;
    ASSERT_EQ(reader.queryInfo("Software\\Vendor", info2), RegistryOk);
    EXPECT_EQ(info2.subkeyCount, 1u);
    // Text, the unnamed value and the odd name. The longest name below is the odd one, 9 bytes;
    // the longest subkey is Sub Key with 7.
    EXPECT_EQ(info2.valueCount, 3u);
    EXPECT_EQ(info2.longestSubkeyName, 7u);
    EXPECT_EQ(info2.longestValueName, 9u);
    std::string name;
    EXPECT_EQ(reader.subkeyAt("Software\\Vendor", 0, name), RegistryOk);
    EXPECT_EQ(name, "Sub Key");
    // Indexes start at 0, so index 1 is already past the only subkey; likewise index 3 past three
    // values.
    EXPECT_EQ(reader.subkeyAt("Software\\Vendor", 1, name), RegistryNoMoreItems);
    EXPECT_EQ(reader.valueAt("Software\\Vendor", 3, value), RegistryNoMoreItems);
    // Each root has its own content even when both share a folder.
    EXPECT_EQ(RegistryHive(RegistryRoot::LocalMachine, folder.str()).openKey("Software"), RegistryNotFound);

    EXPECT_EQ(hive.deleteValue("Software\\Vendor", "nope"), RegistryNotFound);
    EXPECT_EQ(hive.deleteValue("Software\\Vendor", "TEXT"), RegistryOk);
    // Takes the subkey along, while the sibling Empty must survive.
    EXPECT_EQ(hive.deleteTree("software\\vendor"), RegistryOk);
    EXPECT_EQ(hive.openKey("Software\\Vendor\\Sub Key"), RegistryNotFound);
    EXPECT_EQ(hive.openKey("Software\\Empty"), RegistryOk);
    EXPECT_EQ(hive.deleteTree("Software\\Vendor"), RegistryNotFound);
    // An empty component is an error and is not skipped, whether in the middle or, as in the next
    // check, at the end.
    EXPECT_EQ(hive.openKey("Software\\\\Empty"), RegistryInvalidParameter);
    EXPECT_EQ(hive.setValue("Software\\", Value("x", RegSz, "")), RegistryInvalidParameter);
    EXPECT_EQ(hive.setValue("Software", Value("x", 99, "")), RegistryInvalidParameter);
}

TEST(RegistryHive, HostileFilesReadAsEmptyAndAreNeverOverwritten)
{
    // One line naming a key 100000 components deep; %5C is the escaped backslash between them.
    std::string deep = "vemtra-hive 1\nk =";
    for (int i = 0; i < 100000; ++i)
        deep += i ? "%5Ck" : "k";
    deep += "\n";
    std::string manyLines = "vemtra-hive 1\n";
    // Each line goes one component deeper than the last, up to 600. No single line jumps more than
    // one level, so a limit on depth per line would not catch it.
    std::string path = "=k";
    for (int i = 0; i < 600; ++i) {
        manyLines += "k " + path + "\n";
        path += "%5Ck";
    }
    // The truncated case lacks only the final newline and part of a name. The huge value consists
    // of valid hex digits, so its size is what must get it refused.
    const std::pair<const char*, std::string> cases[] = {
        {"wrong magic", "hive 1\nk =Software\n"},
        {"truncated", "vemtra-hive 1\nk =Soft"},
        {"bad hex", "vemtra-hive 1\nv =Software =x 1 =zz\n"},
        {"odd hex", "vemtra-hive 1\nv =Software =x 1 =0\n"},
        {"unknown type", "vemtra-hive 1\nv =Software =x 42 =00\n"},
        {"empty component", "vemtra-hive 1\nk =a%5C%5Cb\n"},
        {"binary garbage", std::string("\0\xFF\x01vemtra", 9)},
        {"nested 100000 deep in one line", deep},
        {"nested 600 deep over lines", manyLines},
        {"huge value", "vemtra-hive 1\nv =S =x 3 =" + std::string(65 * 1024 * 1024, 'a') + "\n"},
        {"empty file", ""},
    };
    for (const auto& [name, bytes] : cases) {
        HiveFolder folder;
        fs::create_directories(folder.str());
        const std::string file = folder.str() + "/HKCU.hive";
        std::ofstream(file, std::ios::binary) << bytes;
        RegistryHive hive(RegistryRoot::CurrentUser, folder.str());
        std::vector<std::string> keys;
        std::vector<RegistryValue> values;
        EXPECT_EQ(hive.enumerate("", keys, values), RegistryOk) << name;
        EXPECT_TRUE(keys.empty() && values.empty()) << name;
        EXPECT_EQ(hive.openKey("Software"), RegistryNotFound) << name;
        // Refusing the write keeps a file that could not be understood; saving the empty tree
        // would destroy it. This holds for the empty file too, unlike a missing one, which is
        // simply created.
        EXPECT_EQ(hive.setValue("Software", Value("x", RegSz, "y")), RegistryAccessDenied) << name;
        EXPECT_EQ(hive.deleteTree("Software"), RegistryAccessDenied) << name;
        EXPECT_EQ(fs::file_size(file), bytes.size()) << name;
        // The huge case is compared by size alone, which spares reading 65 MiB back.
        if (bytes.size() < 1024 * 1024) {
            EXPECT_EQ(ReadAll(file), bytes) << name;
        }
    }

    HiveFolder folder;
    // A directory stands where the hive file should be: reading finds nothing and writing is
    // refused.
    fs::create_directories(folder.str() + "/HKCU.hive");
    RegistryHive hive(RegistryRoot::CurrentUser, folder.str());
    EXPECT_EQ(hive.openKey("Software"), RegistryNotFound);
    EXPECT_EQ(hive.createKey("Software"), RegistryAccessDenied);
}

TEST(RegistryHive, TwoProcessesWritingAtOnceLoseNothing)
{
    HiveFolder folder;
    constexpr int kWrites = 100;
    pid_t children[2];
    for (int child = 0; child < 2; ++child) {
        // Each child opens its own hive, so the two share nothing but the folder. They leave
        // through _exit, which skips destructors; otherwise the first to finish would delete the
        // folder under the other.
        children[child] = ::fork();
        ASSERT_GE(children[child], 0);
        if (children[child] == 0) {
            RegistryHive hive(RegistryRoot::CurrentUser, folder.str());
            int failures = 0;
            for (int i = 0; i < kWrites; ++i)
                failures += hive.setValue("Software\\Race", Value("p" + std::to_string(child) + "-" + std::to_string(i),
                                                                  RegSz, "v")) != RegistryOk;
            ::_exit(failures ? 1 : 0);
        }
    }
    // Both children must have ended before the values are counted.
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    RegistryKeyInfo info;
    ASSERT_EQ(RegistryHive(RegistryRoot::CurrentUser, folder.str()).queryInfo("Software\\Race", info), RegistryOk);
    // Names such as p0-7 and p1-7 never collide, so the total must be 200. A write based on a
    // stale copy of the file would drop the other process's values and lower it.
    EXPECT_EQ(info.valueCount, 2u * kWrites);
}
