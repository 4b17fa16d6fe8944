/*
 * Drives BFile through real files in the working directory and through device, UNC and remote
 * names. BFileTest gives each of its tests a scratch file, which plain streams write and read
 * back, so what BFile reports is checked against the bytes on disk. Many cases skip Open on
 * purpose, because the first access opens the file by itself and thereby fixes the access rights.
 * The plain TEST cases at the end need no scratch file: they check how paths are taken apart and
 * which targets refuse to be written, resized or deleted.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "engine/core/BCFile.h"

namespace bfile_test {
namespace {

namespace {

// Copies by Length() rather than up to a terminator, so a wrong length makes the comparison fail
// even when the visible characters agree.
std::u16string text(const BString& s) { return std::u16string(s.Buffer(), s.Length()); }

// The scratch file is named after the running test, so tests run side by side in one directory do
// not touch each other's file. It is removed before the test as well as after it, since an aborted
// run may have left one behind, and the missing-file cases depend on starting without it.
class BFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path = std::string("bfile-") + info->name() + ".bin";
        std::remove(path.c_str());
    }
    void TearDown() override { std::remove(path.c_str()); }

    void writeFile(const std::string& content)
    {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before a BFile opens it. Binary mode keeps \n and \r\n exactly as given.
        std::ofstream(path, std::ios::binary) << content;
    }
    std::string readFile()
    {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    std::string path;
};

TEST_F(BFileTest, ReadWriteOpenCreatesMissingFilesAndKeepsExistingOnes)
{
    {
        // The enclosing block destroys this object before readFile looks at the disk, so the
        // written bytes must have arrived by then without an explicit Close.
        BFile file(BString(path.c_str()), false);
        ASSERT_TRUE(file.Open(BFileReadWrite, BDeviceImageDisk));
        char data[] = "hello";
        EXPECT_EQ(file.Write(data, 5), 5u);
        EXPECT_EQ(file.Size(), 5u);
    }
    EXPECT_EQ(readFile(), "hello");
    BFile again(BString(path.c_str()), false);
    ASSERT_TRUE(again.Open(BFileReadWrite, BDeviceImageDisk));
    char tail[] = "!!";
    // The third argument is a byte offset: 2 bytes at offset 5 land right behind "hello". The
    // result "hello!!" also proves that the second read-write Open did not truncate the file.
    EXPECT_EQ(again.Write(tail, 2, 5), 2u);
    again.Close();
    EXPECT_EQ(readFile(), "hello!!");
}

// No Open is called, so the first Read has to open the file. Reading 4 bytes at offset 3 leaves
// the position at 7; the next Read has no offset, continues there and gets the 3 bytes left of the
// 8 it asked for.
TEST_F(BFileTest, ReadsAtOffsetsReportShortAndFailedReads)
{
    writeFile("0123456789");
    BFile file(BString(path.c_str()), false);
    char buffer[8] = {};
    EXPECT_EQ(file.Read(buffer, 4, 3), 4u);
    EXPECT_EQ(std::string(buffer, 4), "3456");
    EXPECT_EQ(file.Tell(), 7u);
    EXPECT_EQ(file.Read(buffer, 8), 3u) << "reading on from the position stops at the end";
    EXPECT_EQ(std::string(buffer, 3), "789");
    EXPECT_EQ(file.Read(buffer, 8, 8), 2u);
    EXPECT_EQ(file.Read(buffer, 8, 10), 0u);
    // An offset beyond 32 bits must not be cut down: the low 32 bits of 1 << 40 are 0, so a
    // truncated offset would return data from the start of the file.
    EXPECT_EQ(file.Read(buffer, 8, 1ull << 40), 0u);
    EXPECT_TRUE(file.AtEnd());
    EXPECT_EQ(file.Size(), 10u);
}

// Unusable arguments are turned down before the implicit open, which is why IsOpen is still false
// afterwards although the file exists.
TEST_F(BFileTest, NullBufferOrZeroCountReadsNothingAndOpensNothing)
{
    writeFile("abc");
    BFile file(BString(path.c_str()), false);
    char buffer[4];
    EXPECT_EQ(file.Read(nullptr, 3), 0u);
    EXPECT_EQ(file.Read(buffer, 0, 0), 0u);
    EXPECT_FALSE(file.IsOpen());
}

// Once a file is open, neither implicit use nor a second Open changes its access. Size() opens for
// reading, so the later Write and Resize fail; in the other direction, Open with BFileRead on a
// writable file reports success and leaves it writable.
TEST_F(BFileTest, TheFirstOpenDecidesTheAccess)
{
    writeFile("abc");
    BFile implicitRead(BString(path.c_str()), false);
    EXPECT_EQ(implicitRead.Size(), 3u);
    char data[] = "x";
    EXPECT_EQ(implicitRead.Write(data, 1), 0u) << "opened for reading by Size()";
    EXPECT_FALSE(implicitRead.Resize(1));

    BFile explicitWrite(BString(path.c_str()), false);
    ASSERT_TRUE(explicitWrite.Open(BFileReadWrite, BDeviceImageDisk));
    EXPECT_TRUE(explicitWrite.Open(BFileRead, BDeviceImageDisk));
    // Writing at offset 3 turns "abc" into "abcx"; Resize(2) then cuts it to "ab", which is what
    // the disk must show after Close.
    EXPECT_EQ(explicitWrite.Write(data, 1, 3), 1u);
    EXPECT_TRUE(explicitWrite.Resize(2));
    EXPECT_EQ(explicitWrite.Size(), 2u);
    explicitWrite.Close();
    EXPECT_EQ(readFile(), "ab");
}

// Queries on a file that cannot be opened return neutral values instead of failing: size 0, 0
// bytes read and a sector size of 512. Read-write opening creates a missing file but not its
// missing directories, so the last Open fails too.
TEST_F(BFileTest, MissingFileFailsQuietly)
{
    BFile file(BString("no/such/dir/file.img"), false);
    EXPECT_FALSE(file.Open(BFileRead, BDeviceImageDisk));
    EXPECT_EQ(file.Size(), 0u);
    char buffer[4];
    EXPECT_EQ(file.Read(buffer, 4, 0), 0u);
    EXPECT_TRUE(file.IsFilterDevice());
    EXPECT_EQ(file.GetDeviceSize(), 0u);
    EXPECT_EQ(file.GetDeviceSectorSize(), 512u);
    EXPECT_FALSE(BFile::IsExist(BString("no/such/dir/file.img")));
    BFile create(BString("no/such/dir/file.img"), false);
    EXPECT_FALSE(create.Open(BFileReadWrite, BDeviceImageDisk));
}

TEST_F(BFileTest, ImageFileGeometry)
{
    writeFile(std::string(4096, 'z'));
    BFile file(BString(path.c_str()), false);
    EXPECT_FALSE(file.IsFilterDevice());
    EXPECT_EQ(file.GetDeviceSize(), 4096u);
    EXPECT_EQ(file.GetDeviceSectorSize(), 512u);
    EXPECT_EQ(file.GetVolumeSize(), 4096u);
    EXPECT_FALSE(file.IsMobileDevice());
    EXPECT_TRUE(BFile::IsExist(BString(path.c_str())));
    EXPECT_EQ(text(BFile::GetVolumeShowName(BString(path.c_str()), BDeviceImageDisk)), u"UnKnow");
    EXPECT_TRUE(file.Delete());
    EXPECT_FALSE(BFile::IsExist(BString(path.c_str())));
}

// ReadLine drops line ends, skips blank lines and returns an empty string at the end, so an empty
// result cannot stand for an empty line. A byte order mark selects the encoding and is not part of
// the first line.
TEST_F(BFileTest, LinesInEveryEncoding)
{
    struct Case {
        std::string bytes;
        std::vector<std::u16string> lines;
    };
    // The literals are split after the byte order marks because a hex escape takes in every hex
    // digit that follows: \xBF before "first" would swallow the f. The UTF-16 case passes its
    // length, 10, since the text contains zero bytes.
    const Case cases[] = {
        {"a\r\n\r\nb", {u"a", u"b"}},
        {"\xEF\xBB\xBF" "first\nsecond\n", {u"first", u"second"}},
        {std::string("\xFF\xFE" "a\0\r\0\n\0\xE2\x6D", 10), {u"a", u"\u6DE2"}},
        {"x", {u"x"}},
        {"\n\n\n", {}},
    };
    for (const Case& c : cases) {
        writeFile(c.bytes);
        BFile file(BString(path.c_str()), false);
        for (const auto& expected : c.lines)
            EXPECT_EQ(text(file.ReadLine()), expected);
        // When no line is expected nothing has been read yet, so the position is still 0 and AtEnd
        // may be false.
        EXPECT_TRUE(file.AtEnd() || c.lines.empty());
        EXPECT_EQ(text(file.ReadLine()), u"");
        EXPECT_TRUE(file.SetLine(0));
        if (!c.lines.empty())
            EXPECT_EQ(text(file.ReadLine()), c.lines.front());
        file.Close();
    }
}

TEST(BFileNames, NamesAndExtensions)
{
    struct Case {
        const char* path;
        const char16_t* name;
        const char16_t* show;
        const char16_t* ext;
    };
    // Both slashes separate directories, and the extension starts at the last dot. For ".profile"
    // the extension is the whole name, yet the shown name is not emptied. A path that ends in a
    // slash has no last part and is returned whole.
    const Case cases[] = {
        {"dir/a.b.c", u"a.b.c", u"a.b", u".c"},
        {"C:\\x/y\\photo.jpg", u"photo.jpg", u"photo", u".jpg"},
        {"dir/.profile", u".profile", u".profile", u".profile"},
        {"dir/readme", u"readme", u"readme", u""},
        {"dir/", u"dir/", u"dir/", u""},
        {"plain.txt", u"plain.txt", u"plain", u".txt"},
    };
    for (const Case& c : cases) {
        BFile file(BString(c.path), false);
        EXPECT_EQ(std::u16string(file.Name()), c.name) << c.path;
        EXPECT_EQ(text(file.ShowName()), c.show) << c.path;
        EXPECT_EQ(text(file.ExName()), c.ext) << c.path;
    }
}

TEST(BFileNames, DevicePathsAndDriveRoots)
{
    EXPECT_TRUE(BFile(BString("\\\\.\\"), false).IsDevicePath());
    EXPECT_FALSE(BFile(BString("\\\\."), false).IsDevicePath());
    EXPECT_EQ(text(BFile(BString("\\\\.\\C:"), false).GetRootPath()), u"C:\\");
    EXPECT_EQ(text(BFile(BString("c:\\users\\x"), false).GetRootPath()), u"c:\\");
    EXPECT_EQ(text(BFile(BString("\\\\server\\share\\x"), false).GetRootPath()), u"");
    EXPECT_EQ(text(BFile::GetVolumeShowName(BString("\\\\server\\share"), BDeviceLocalVolume)), u"UnKnow");
}

TEST(BFileDevices, DevicePathsAreNeverCreatedWrittenOrDeleted)
{
    BFile missing(BString("\\\\.\\vemtra-no-such-device"), false);
    EXPECT_FALSE(missing.Open(BFileReadWrite, BDeviceLocalDisk));
    EXPECT_FALSE(BFile::IsExist(BString("\\\\.\\vemtra-no-such-device")));
    // A device name that climbs out with ".." must not reach an ordinary file, and must not create
    // one either.
    BFile escape(BString("\\\\.\\..\\tmp\\x"), false);
    EXPECT_FALSE(escape.Open(BFileReadWrite, BDeviceLocalDisk));

    BFile null(BString("\\\\.\\null"), false);
    // Opening for read and write succeeds here, so the zeros below come from Write refusing device
    // paths, both at the current position and at an offset.
    ASSERT_TRUE(null.Open(BFileReadWrite, BDeviceLocalDisk));
    char data[] = "x";
    EXPECT_EQ(null.Write(data, 1), 0u);
    EXPECT_EQ(null.Write(data, 1, 0), 0u);
    EXPECT_FALSE(null.Delete());
}

TEST(BFileRemote, RemoteObjectsRefuseWriting)
{
    // The constructor's second argument marks the object as remote, and every changing call is
    // refused without an Open beforehand.
    BFile remote(BString("\\\\.\\PhysicalDrive0"), true);
    char data[] = "x";
    EXPECT_EQ(remote.Write(data, 1), 0u);
    EXPECT_EQ(remote.Write(data, 1, 0), 0u);
    EXPECT_FALSE(remote.Resize(0));
    EXPECT_FALSE(remote.Delete());
    EXPECT_FALSE(remote.AtEnd());
    // The copy has to stay remote and refuse writing as well. The caller owns it and gives it back
    // with Release, not delete.
    IBFile* copy = remote.CreateObj();
    EXPECT_EQ(copy->Write(data, 1), 0u);
    copy->Release();
}

} // namespace

} // namespace
} // namespace bfile_test
