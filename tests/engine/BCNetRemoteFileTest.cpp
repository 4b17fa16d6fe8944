/*
 * Exercises BFile's remote device types end to end against a FakeAgent on the loopback address.
 * SetUp registers one disk and connects the client that BCOPClent keeps statically. The BFile
 * objects are handed no client, so that connection has to stand before Open is called.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/core/BCFile.h"
#include "engine/core/BCNet.h"
#include "support/FakeAgent.h"

namespace {

constexpr const char* kDiskPath = "\\\\.\\PhysicalDrive1";

class BCNetRemoteFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        content.resize(64 * 1024);
        // The i / 512 term shifts the bytes by one per 512-byte block: block 0 starts with 0,
        // block 1 with 1. A read from the wrong block therefore fails the comparison.
        for (size_t i = 0; i < content.size(); ++i)
            content[i] = char((i / 512 + i) & 0xFF);
        FakeAgent::Disk disk;
        disk.content = content;
        disk.sectorSize = 4096;
        // Differs from the 64 KiB of content, so mixing up Size and GetVolumeSize would fail.
        disk.volumeSize = 48 * 1024;
        disk.wideShowName = u"Archive";
        agent.addDisk(kDiskPath, disk);
        ASSERT_TRUE(BCOPClent::InitNet(u"127.0.0.1", agent.base()));
    }

    FakeAgent agent;
    std::string content;
};

TEST_F(BCNetRemoteFileTest, ReadsARemoteDiskThroughTheFileObject)
{
    BFile file(BString(kDiskPath), true);
    ASSERT_TRUE(file.Open(BFileRead, BDeviceRemoteDisk));
    EXPECT_EQ(file.Size(), content.size());
    EXPECT_EQ(file.GetDeviceSectorSize(), 4096u);
    EXPECT_EQ(file.GetVolumeSize(), 48u * 1024);
    EXPECT_FALSE(file.IsMobileDevice());

    char sector[4096];
    ASSERT_EQ(file.Read(sector, sizeof sector, 8192), sizeof sector);
    EXPECT_EQ(std::string(sector, sizeof sector), content.substr(8192, sizeof sector));
    file.Seek(content.size() - 100);
    // Just 100 bytes remain after the seek, so the request for 512 comes back short.
    EXPECT_EQ(file.Read(sector, 512), 100u);
    EXPECT_EQ(std::string(sector, 100), content.substr(content.size() - 100));

    char data[] = "no";
    EXPECT_EQ(file.Write(data, 2), 0u);
    EXPECT_FALSE(file.Resize(10));
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(agent.requests().back().opcode, 5u);

    const BString name = BFile::GetVolumeShowName(BString(kDiskPath), BDeviceRemoteVolume);
    EXPECT_EQ(std::u16string(name.Buffer(), name.Length()), u"Archive");
}

TEST_F(BCNetRemoteFileTest, UnknownPathDoesNotOpen)
{
    BFile file(BString("\\\\.\\PhysicalDrive9"), true);
    EXPECT_FALSE(file.Open(BFileRead, BDeviceRemoteDisk));
    EXPECT_FALSE(file.IsOpen());
}

TEST_F(BCNetRemoteFileTest, ImpossibleSectorSizeFallsBackTo512)
{
    BFile file(BString(kDiskPath), true);
    ASSERT_TRUE(file.Open(BFileRead, BDeviceRemoteDisk));
    // Zero, a value that is no power of two, and one that is too large. The disk itself reports
    // 4096, so 512 can only be the fallback.
    for (uint64_t bogus : {0ull, 520ull, 1ull << 20}) {
        agent.setTweak([bogus](const FakeAgent::Request& q, FakeAgent::Reply& r) {
            if (q.opcode == 10)
                r.body = std::string(8, '\0') + FakeAgent::le64(bogus);
        });
        EXPECT_EQ(file.GetDeviceSectorSize(), 512u) << bogus;
    }
}

} // namespace
