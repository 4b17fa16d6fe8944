/*
 * The tests write receipts of cleaning runs as JSON into temporary folders and compare the bytes.
 * CleanResultToJson gives the text of one item, WriteCleanReceipt puts such items into a file at a
 * given path, and WriteNewCleanReceipt picks a free name in the receipt folder, stores it back in
 * the receipt and prunes older files. Besides the format, the tests cover links in the way,
 * unusable folders and a full disk. The full-disk test starts itself again as a child process,
 * because it needs a mount of its own.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "support/CleanupTestSupport.h"
#include "sys_cleaning/CoreUtil.h"
#include "sys_cleaning/LibraryInfo.h"
#include "sys_cleaning/ReceiptWriter.h"

namespace receipt_writer_test {
namespace {

namespace fs = std::filesystem;
using namespace sys_cleaning;
using namespace sys_cleaning::features::common;
using cleanup_test::ScopedEnv;
using cleanup_test::TempDir;

namespace {

// A file that cannot be opened gives an empty string, so a missing receipt shows up as a failed
// comparison.
std::string Read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Without python3 this returns true, so it adds to the exact text comparisons and cannot replace
// them.
bool ValidJson(const fs::path& path)
{
    if (!cleanup_test::HaveProgram("python3"))
        return true;
    return cleanup_test::RunCommand({"python3", "-m", "json.tool", path.string()}, {}, true).exitCode == 0;
}

} // namespace

// The seven lines are the opening brace, version, bytesFreed, result, the start of items, its
// closing bracket and the closing brace.
TEST(ReceiptWriter, EmptyReceiptHasSevenLines)
{
    TempDir dir;
    CleanReceipt receipt;
    // Neither "new" nor "folder" exists yet; the writer has to create both.
    receipt.receiptPath = (dir / "new/folder/r.json").string();
    ASSERT_TRUE(WriteCleanReceipt(receipt).ok);
    EXPECT_EQ(Read(receipt.receiptPath), "{\n  \"version\":\"" + CoreVersion() +
                                             "\",\n  \"bytesFreed\":0,\n"
                                             "  \"result\":{\"ok\":true,\"code\":0,\"message\":\"\"},\n"
                                             "  \"items\":[\n  ]\n}\n");
    EXPECT_TRUE(ValidJson(receipt.receiptPath));
}

TEST(ReceiptWriter, ItemsEscapesAndNumbers)
{
    TempDir dir;
    CleanReceipt receipt;
    receipt.receiptPath = (dir / "r.json").string();
    // The largest 64-bit value must come out with all its digits. A detour through a double would
    // round it to 18446744073709551616.
    receipt.bytesFreed = UINT64_MAX;
    receipt.result = Result::Error(-3, "bad \"x\"");
    CleanResult first;
    first.target.ruleId = "r1";
    first.target.path = "C:\\Temp\\a\tb\nc\rd\x08" "e\xff\xc3\xa9";
    first.target.action = ActionKind::Trash;
    first.target.risk = RiskLevel::Aggressive;
    first.ok = true;
    first.bytesFreed = 7;
    first.message = "deleted";
    CleanResult second;
    second.target.sizeKnown = false;
    second.message = "x";
    receipt.items = {first, second};
    // The order of the keys and the lack of spaces are part of the format. Fields that the test
    // leaves alone show their defaults, such as confidence 100 and sizeKnown true.
    EXPECT_EQ(CleanResultToJson(first),
              "{\"ruleId\":\"r1\",\"displayName\":\"\",\"category\":\"\","
              "\"path\":\"C:\\\\Temp\\\\a\\tb\\nc\\rd\\u0008e\\udcff\xc3\xa9\",\"sourceRoot\":\"\","
              "\"matchedPattern\":\"\",\"action\":\"trash\",\"risk\":\"aggressive\",\"confidence\":100,"
              "\"sizeKnown\":true,\"sizePartial\":false,\"requiresElevation\":false,\"ok\":true,\"skipped\":false,"
              "\"bytesFreed\":7,\"backupPath\":\"\",\"message\":\"deleted\"}");
    ASSERT_TRUE(WriteCleanReceipt(receipt).ok);
    const std::string text = Read(receipt.receiptPath);
    EXPECT_NE(text.find("  \"bytesFreed\":18446744073709551615,\n"), std::string::npos);
    EXPECT_NE(text.find("\"result\":{\"ok\":false,\"code\":-3,\"message\":\"bad \\\"x\\\"\"},"), std::string::npos);
    // The file holds the same text as CleanResultToJson, indented by four spaces, with a comma
    // between items and none after the last.
    EXPECT_NE(text.find("    " + CleanResultToJson(first) + ",\n    " + CleanResultToJson(second) + "\n  ]\n}\n"),
              std::string::npos);
    EXPECT_TRUE(ValidJson(receipt.receiptPath));

    // An existing file is replaced whole, and a link there is replaced, not written through.
    cleanup_test::WriteFile(dir / "target.txt", "keep");
    // The earlier receipt has to go first, as a link cannot be created over an existing file.
    fs::remove(receipt.receiptPath);
    fs::create_symlink(dir / "target.txt", receipt.receiptPath);
    receipt.items.clear();
    ASSERT_TRUE(WriteCleanReceipt(receipt).ok);
    // Had the writer opened the path and followed the link, this file would now hold the receipt.
    EXPECT_EQ(Read(dir / "target.txt"), "keep");
    EXPECT_FALSE(fs::is_symlink(receipt.receiptPath));
}

// An item with nothing to escape is written as it is; one byte that must be
// escaped is escaped wherever it lies: in a long path whose other bytes are
// all plain, at every offset, and in an item's last text alone.
TEST(ReceiptWriter, OneByteToEscapeAnywhereIsEscaped)
{
    // Quotes, backslashes, control bytes and bytes outside ASCII are all absent here, so the texts
    // must pass through unchanged.
    CleanResult plain;
    plain.target.ruleId = "bench.cache";
    plain.target.displayName = "Bench cache";
    plain.target.category = "system-cache";
    plain.target.path = "/home/u/.cache/bench/d001/f000001.tmp";
    plain.target.sourceRoot = "/home/u/.cache/bench";
    plain.target.matchedPattern = "*.tmp";
    plain.target.confidence = 90;
    plain.target.sizePartial = true;
    plain.ok = true;
    plain.bytesFreed = 123456789;
    plain.backupPath = "/q/f000001.tmp";
    plain.message = "deleted";
    EXPECT_EQ(CleanResultToJson(plain),
              "{\"ruleId\":\"bench.cache\",\"displayName\":\"Bench cache\",\"category\":\"system-cache\","
              "\"path\":\"/home/u/.cache/bench/d001/f000001.tmp\",\"sourceRoot\":\"/home/u/.cache/bench\","
              "\"matchedPattern\":\"*.tmp\",\"action\":\"delete\",\"risk\":\"safe\",\"confidence\":90,"
              "\"sizeKnown\":true,\"sizePartial\":true,\"requiresElevation\":false,\"ok\":true,\"skipped\":false,"
              "\"bytesFreed\":123456789,\"backupPath\":\"/q/f000001.tmp\",\"message\":\"deleted\"}");

    const struct {
        std::string byte;
        std::string written;
    } cases[] = {{"\"", "\\\""}, {"\\", "\\\\"}, {"\x01", "\\u0001"}, {"\x1f", "\\u001f"},
                 {"\x7f", "\x7f"},  {"\xff", "\\udcff"}, {"\xc3\xa9", "\xc3\xa9"}, {"\n", "\\n"}};
    for (const auto& c : cases) {
        // The text has 18 plain bytes around the special one: offset 0 gives 0 before and 18
        // after, offset 18 the reverse. So the first and the last place are both covered.
        for (size_t offset = 0; offset < 19; ++offset) {
            const std::string before(offset, 'a');
            const std::string after(18 - offset, 'b');
            CleanResult item;
            item.target.path = before + c.byte + after;
            item.message = item.target.path;
            const std::string json = CleanResultToJson(item);
            const std::string path = "\"path\":\"" + before + c.written + after + "\"";
            // The message is the last field, so its expected text includes the closing brace and
            // can be compared with the end of the item.
            const std::string message = "\"message\":\"" + before + c.written + after + "\"}";
            EXPECT_NE(json.find(path), std::string::npos) << json;
            EXPECT_EQ(json.substr(json.size() - message.size()), message) << json;
            // Here the path is plain and the message alone needs escaping, so a check that stopped
            // before the last text would be caught.
            CleanResult lastOnly;
            lastOnly.target.path = before + after;
            lastOnly.message = item.message;
            const std::string lastJson = CleanResultToJson(lastOnly);
            EXPECT_EQ(lastJson.substr(lastJson.size() - message.size()), message) << lastJson;
        }
    }
}

TEST(ReceiptWriter, Failures)
{
    TempDir dir;
    CleanReceipt receipt;
    // The path is empty, so nothing follows the colon in the message.
    EXPECT_EQ(WriteCleanReceipt(receipt).message, "failed to write receipt: ");
    cleanup_test::WriteFile(dir / "file", "x");
    // "file" is a regular file, so no folder can be made or opened in its place.
    receipt.receiptPath = (dir / "file/r.json").string();
    const Result result = WriteCleanReceipt(receipt);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.message, "failed to write receipt: " + receipt.receiptPath);
}

// The test body runs twice. The outer run makes a mount point and starts this test again in its
// own mount namespace; the inner run, known by the variable and InChildRun, mounts a tiny file
// system there and fills it.
TEST(ReceiptWriter, FullDiskIsReported)
{
    if (const char* point = std::getenv("VEMTRA_TEST_MOUNT_POINT"); point && cleanup_test::InChildRun()) {
        const auto mounted = cleanup_test::RunCommand({"mount", "-t", "tmpfs", "-o", "size=8k", "tmpfs", point});
        // The skip ends up in the child's output, where the outer run finds it and skips as well.
        if (mounted.exitCode != 0)
            GTEST_SKIP() << "mount of tmpfs refused";
        CleanReceipt receipt;
        receipt.receiptPath = (fs::path(point) / "r.json").string();
        CleanResult item;
        // Sixteen messages of 4096 bytes make 65536 bytes, far more than the 8 KiB mount holds.
        // The file can be created, and the failure comes while its content is written, which has
        // its own message.
        item.message = std::string(4096, 'x');
        receipt.items.assign(16, item);
        EXPECT_EQ(WriteCleanReceipt(receipt).message, "failed while writing receipt: " + receipt.receiptPath);
        return;
    }
    TempDir dir;
    const fs::path point = dir / "mnt";
    fs::create_directories(point);
    // Private propagation keeps the mount from showing up outside the child's namespace, and it
    // goes away when that namespace ends.
    const auto child = cleanup_test::RunSelf({"unshare", "-m", "--propagation", "private", "--"},
                                             "ReceiptWriter.FullDiskIsReported",
                                             {"VEMTRA_TEST_MOUNT_POINT=" + point.string()});
    // A failed check is looked for first. The branch below takes any nonzero exit as a missing
    // permission, so in the other order a real failure would be turned into a skip.
    if (child.output.find("[  FAILED  ]") != std::string::npos) {
        ADD_FAILURE() << child.output;
    } else if (child.exitCode != 0 || child.output.find("[  SKIPPED ]") != std::string::npos ||
               child.output.find("[  PASSED  ] 1 test") == std::string::npos) {
        std::printf("a private mount namespace is not available here (exit %d): full-disk case skipped\n",
                    child.exitCode);
        GTEST_SKIP() << "unshare -m or mount not permitted";
    }
}

TEST(ReceiptWriter, DefaultNamesAreNewFilesInThePrivateFolder)
{
    TempDir dir;
    // The receipt folder is looked up below XDG_DATA_HOME, so this keeps the test out of the
    // user's own receipts.
    ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
    const fs::path folder = dir / "data/vemtra/receipts";
    CleanReceipt first;
    first.receiptPath = (folder / "syscleaning_receipt_5.json").string();
    CleanReceipt second = first;
    // The call creates the folder and writes the name it really used back into receiptPath.
    ASSERT_TRUE(WriteNewCleanReceipt(first).ok);
    ASSERT_TRUE(WriteNewCleanReceipt(second).ok);
    EXPECT_EQ(first.receiptPath, (folder / "syscleaning_receipt_5.json").string());
    // Both receipts asked for the same name. The second finds it taken and gets "-1" before the
    // extension.
    EXPECT_EQ(second.receiptPath, (folder / "syscleaning_receipt_5-1.json").string());

    // A planted link at the next name is skipped, never written through.
    CleanReceipt third;
    third.receiptPath = first.receiptPath;
    cleanup_test::WriteFile(dir / "victim", "keep");
    // The plain name and "-1" are taken by files and "-2" by this link, so the third receipt must
    // land on "-3".
    fs::create_symlink(dir / "victim", folder / "syscleaning_receipt_5-2.json");
    ASSERT_TRUE(WriteNewCleanReceipt(third).ok);
    EXPECT_EQ(third.receiptPath, (folder / "syscleaning_receipt_5-3.json").string());
    EXPECT_EQ(Read(dir / "victim"), "keep");

    // Someone else's folder (here: one others may enter) is refused, and so
    // is a link in its place.
    ::chmod(folder.c_str(), 0755);
    CleanReceipt refused;
    refused.receiptPath = first.receiptPath;
    // The folder that refused is named, with why; no receipt file is, as none was made.
    EXPECT_EQ(WriteNewCleanReceipt(refused).message,
              "failed to write receipt: cannot use the receipt folder " + folder.string() + " (permission denied)");
    fs::rename(folder, dir / "moved");
    // The link leads to the very folder used before, and that folder is made private again below.
    // Its mode is then no reason to refuse, which leaves the link itself.
    fs::create_directory_symlink(dir / "moved", folder);
    ::chmod((dir / "moved").c_str(), 0700);
    EXPECT_FALSE(WriteNewCleanReceipt(refused).ok);
}

// Pruning happens as part of writing a new receipt, so one call to WriteNewCleanReceipt is enough
// to set it off.
TEST(ReceiptWriter, OldReceiptsBeyondTheNewestTwentyArePruned)
{
    TempDir dir;
    ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
    const fs::path folder = dir / "data/vemtra/receipts";
    // The folder is made by hand to hold the old files, and needs mode 0700 afterwards because the
    // writer refuses one that others may enter.
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    const uint64_t now = sys_cleaning::common::NowUnixSeconds();
    // 25 receipts of two months ago, 5 of last week, and a file of another name.
    const auto make = [&](const std::string& name, uint64_t age) {
        cleanup_test::WriteFile(folder / name, "{}");
        ASSERT_EQ(cleanup_test::RunCommand({"touch", "-d", "@" + std::to_string(now - age), (folder / name).string()}).exitCode, 0);
    };
    // The age shrinks by a second per file, so number 124 is the newest of this group and 100 the
    // oldest.
    for (int i = 0; i < 25; ++i)
        make("syscleaning_receipt_" + std::to_string(100 + i) + ".json", 60 * 86400 - i);
    for (int i = 0; i < 5; ++i)
        make("syscleaning_receipt_" + std::to_string(200 + i) + ".json", 7 * 86400);
    // Older than every receipt, yet it must stay, because its name is not that of a receipt.
    make("notes.json", 90 * 86400);
    CleanReceipt receipt;
    receipt.receiptPath = (folder / "syscleaning_receipt_300.json").string();
    ASSERT_TRUE(WriteNewCleanReceipt(receipt).ok);
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder))
        left.insert(entry.path().filename().string());
    // The new one, the five of last week, the 14 newest of the old ones and
    // the foreign file stay.
    EXPECT_EQ(left.size(), 21u);
    EXPECT_TRUE(left.count("syscleaning_receipt_300.json") && left.count("notes.json"));
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(left.count("syscleaning_receipt_" + std::to_string(200 + i) + ".json"));
    EXPECT_TRUE(left.count("syscleaning_receipt_124.json"));
    // The 14 newest of the old group are 111 to 124, so 110 is the first one past the limit.
    EXPECT_FALSE(left.count("syscleaning_receipt_110.json"));
}

} // namespace
} // namespace receipt_writer_test
