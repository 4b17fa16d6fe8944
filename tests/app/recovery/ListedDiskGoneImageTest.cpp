// A disk the window lists, gone before it is scanned: its loop device
// detached, then attached again to another image, which takes the same name.
// Each scan, and the continuation of a scan of it, says the chosen disk is
// gone, or that its name is another disk's now; none reads the image that
// took the name, and none calls the disk empty or says it holds no file
// system.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/recovery/ClientController.h"
#include "engine/core/BCDevice.h"
#include "platform/DiskTable.h"
#include "support/ScanStateSupport.h"
#include "tests/LoopMount.h"
#include "tests/Patience.h"

namespace listed_disk_gone_image_test {
namespace {

namespace fs = std::filesystem;
using vemtra_test::shellOutput;
using vemtra_test::shellQuoted;

std::string backingFile(const std::string& loop)
{
    std::string backing;
    std::getline(std::ifstream("/sys/block/" + fs::path(loop).filename().string() + "/loop/backing_file"), backing);
    return backing;
}

// The kernel finishes a detach once the last holder closes the device: a
// program probing disks just then may hold it a moment.
bool waitForDetach(const std::string& loop)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(vemtra_test::kPatienceMs);
    while (!backingFile(loop).empty()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The row of the window's device list that is the whole disk on `loop`.
int rowOf(ovk::ClientController& c, const std::string& loop)
{
    for (int row = 0; row < c.devices().size(); ++row) {
        c.setSelectedDeviceIndex(row);
        const QString name = c.selectedDevice().name;
        if (!name.startsWith(QStringLiteral("PhysicalDrive")) || c.selectedDevice().isVolume)
            continue;
        const auto disk = vemtra::platform::wholeDiskByNumber(name.mid(13).toUInt());
        if (disk && disk->devicePath == loop)
            return row;
    }
    return -1;
}

bool idle(const ovk::ClientController& c) { return !c.busy() && !c.scanStartPending(); }

// Our own loop device: detached at the end, whatever it holds then, only
// while it still holds one of our images.
struct OwnLoop {
    std::string device;
    QStringList images;
    ~OwnLoop()
    {
        for (const QString& image : images)
            if (!device.empty() && backingFile(device) == fs::weakly_canonical(image.toStdString()).string())
                shellOutput("losetup -d " + shellQuoted(device) + " 2>/dev/null");
    }
};

TEST(ListedDiskGone, ScansSayTheDiskIsGoneOrItsNameAnotherDisks)
{
    if (shellOutput("command -v losetup").empty())
        GTEST_SKIP() << "losetup is not installed";
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString first = work.filePath(QStringLiteral("first.img")), successor = work.filePath(QStringLiteral("successor.img"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(VEMTRA_FIXTURE_DIR "/fat32.img"), first));
    ASSERT_TRUE(QFile::copy(QStringLiteral(VEMTRA_FIXTURE_DIR "/fat16.img"), successor));
    OwnLoop loop;
    loop.images = {first, successor};
    std::string attached = shellOutput("losetup --find --show --read-only " + shellQuoted(first.toStdString()) + " 2>/dev/null");
    while (!attached.empty() && std::isspace(static_cast<unsigned char>(attached.back())))
        attached.pop_back();
    loop.device = attached;
    if (loop.device.empty())
        GTEST_SKIP() << "no loop device could be attached here (needs root and /dev/loop-control)";

    ovk::ClientController c;
    const int row = rowOf(c, loop.device);
    ASSERT_GE(row, 0) << loop.device << " is not among the listed disks";
    const ovk::DeviceItem listed = c.selectedDevice();
    const QString node = QString::fromStdString(loop.device);

    shellOutput("losetup -d " + shellQuoted(loop.device));
    ASSERT_TRUE(waitForDetach(loop.device)) << loop.device << " is still attached";
    struct Case {
        int mode;
        QString said;
    };
    const QString gone = QStringLiteral("所选磁盘 %1 已不在：它已被移除或断开。请刷新设备列表后重新选择。").arg(node);
    const QString replaced = QStringLiteral("所选磁盘已不在：%1 现在是另一块磁盘。请刷新设备列表后重新选择。").arg(node);
    const auto scan = [&](int mode) {
        c.setSelectedDeviceIndex(row);
        c.setScanMode(mode);
        c.startScan({});
        EXPECT_TRUE(QTest::qWaitFor([&] { return idle(c); }, vemtra_test::kPatienceMs));
        EXPECT_TRUE(c.scanFailed());
        EXPECT_EQ(c.resultModel()->count(), 0) << "nothing is read from another disk";
        return c.statusMessage();
    };
    for (const int mode : {ovk::ClientController::QuickScan, ovk::ClientController::DeepScan,
                           ovk::ClientController::RawRecovery}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(scan(mode), gone);
    }
    // The smart scan tries no other way of reading it.
    c.setSelectedDeviceIndex(row);
    c.startSmartScan({});
    EXPECT_TRUE(QTest::qWaitFor([&] { return idle(c) && !c.smartScanActive(); }, vemtra_test::kPatienceMs));
    EXPECT_EQ(c.statusMessage(), gone);
    // A stopped scan of it, continued as the window continues one.
    ovk::RecoveryOptions continuation;
    continuation.resumeDevice = ovk::SharedEngineDevice(dynamic_cast<BCDevice*>(listed.device), [](BCDevice*) {});
    continuation.resumeSource = listed;
    continuation.resumeMap = {
        {QStringLiteral("mode"), 1},
        {QStringLiteral("resume"), QVariantMap{{QStringLiteral("version"), 1}, {QStringLiteral("kind"), QStringLiteral("rebuild")},
                                               {QStringLiteral("offset"), QStringLiteral("0")}}}};
    const scanstate_test::TaskRun continued(continuation);
    EXPECT_FALSE(continued.ok);
    EXPECT_EQ(continued.message, gone);
    EXPECT_EQ(continued.found, 0);

    // The kernel gives the loop device's name to the next image attached.
    const std::string again = shellOutput("losetup --read-only " + shellQuoted(loop.device) + " " +
                                          shellQuoted(successor.toStdString()) + " 2>/dev/null && echo attached");
    if (again.rfind("attached", 0) != 0)
        GTEST_SKIP() << "another test took " << loop.device << " before the successor could";
    for (const int mode : {ovk::ClientController::QuickScan, ovk::ClientController::DeepScan}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(scan(mode), replaced);
    }
}

} // namespace
} // namespace listed_disk_gone_image_test
