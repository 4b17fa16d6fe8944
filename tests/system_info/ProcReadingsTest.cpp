/*
 * Runs the Linux readings against recorded copies of /proc and /sys in a temporary folder, so the
 * results do not depend on the machine. RecordedTree writes the files, ProcSystemReadings takes
 * the folder as its root, and several tests put a SystemInfoProvider on top to check the final
 * texts. RecordedMounts adds block devices and a mount table. HungShare replaces the size query
 * with one the test can hold back, to check that a silent network share does not hold up the other
 * volumes.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <thread>

#include "platform/SystemReadings.h"
#include "system_info/SystemInfoProvider.h"
#include "tests/Patience.h"

using system_info::SystemInfoProvider;
using vemtra::platform::DriveType;
using vemtra::platform::ProcSystemReadings;

namespace {

// A recorded /proc and /sys tree in a temporary folder.
class RecordedTree {
public:
    RecordedTree()
    {
        write("proc/stat", "cpu  100 20 30 400 50 5 5 10 0 0\ncpu0 50 10 15 200 25 2 2 5 0 0\n");
        write("proc/meminfo", "MemTotal:       16384 kB\nMemFree:         1024 kB\nMemAvailable:    4096 kB\n");
        write("proc/cpuinfo", "processor\t: 0\ncpu MHz\t\t: 2893.204\n\nprocessor\t: 1\ncpu MHz\t\t: 800.000\n");
        // Only eth0 and ppp0 should be counted. lo and tun0 are ruled out by their type, wlan0 is
        // down, and dummy0 has an unknown state without a carrier. The byte counts differ between
        // interfaces, so a wrong one in the sum shows.
        interface("lo", "unknown", 772, 1, 5000, 5000);
        interface("eth0", "up", 1, 1, 5000000000ULL, 1000);
        interface("wlan0", "down", 1, 0, 700, 700);
        interface("tun0", "unknown", 65534, 1, 900, 900);
        interface("ppp0", "unknown", 512, 1, 100, 10);
        interface("dummy0", "unknown", 1, 0, 333, 333);
    }

    std::string root() const { return dir.path().toStdString(); }
    QString path(const QString& relative) const { return dir.filePath(relative); }

    // Replaces the file if it exists and closes it on return, so the next reading sees the new
    // content. The assertion ends only this function; the caller goes on, with the failure
    // recorded.
    void write(const QString& relative, const QByteArray& content) const
    {
        QDir().mkpath(QFileInfo(path(relative)).absolutePath());
        QFile file(path(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

    // The target need not exist yet, and a link that already exists makes this throw.
    void link(const QString& relative, const QString& target) const
    {
        QDir().mkpath(QFileInfo(path(relative)).absolutePath());
        std::filesystem::create_directory_symlink(target.toStdString(), path(relative).toStdString());
    }

    // Writes all five files of one interface, each ending in a newline. Calling it again for the
    // same name changes the state and the counters, which is how the tests let traffic pass.
    void interface(const QString& name, const QByteArray& state, int type, int carrier, quint64 rx, quint64 tx) const
    {
        const QString base = "sys/class/net/" + name + "/";
        write(base + "operstate", state + "\n");
        write(base + "type", QByteArray::number(type) + "\n");
        write(base + "carrier", QByteArray::number(carrier) + "\n");
        write(base + "statistics/rx_bytes", QByteArray::number(rx) + "\n");
        write(base + "statistics/tx_bytes", QByteArray::number(tx) + "\n");
    }

    // The folder goes away with this object, so a tree has to outlive the readings built on its
    // root.
    QTemporaryDir dir;
};

// Times are expected in units of 100 ns, 10 million to the second, while /proc/stat counts clock
// ticks. At 100 ticks per second one tick is 100000 units.
uint64_t unitsPerTick() { return 10000000ull / uint64_t(::sysconf(_SC_CLK_TCK)); }

TEST(ProcReadings, ProcessorTimesFromTheCpuLine)
{
    RecordedTree tree;
    ProcSystemReadings readings(tree.root());
    vemtra::platform::ProcessorTimes times;
    ASSERT_TRUE(readings.processorTimes(times));
    // User time is user plus nice (100 + 20) and idle is idle plus iowait (400 + 50). Kernel time
    // adds system, irq, softirq and steal, and also contains the idle time, so total time is
    // kernel plus user and idle must not be added again.
    EXPECT_EQ(times.user, 120 * unitsPerTick());
    EXPECT_EQ(times.idle, 450 * unitsPerTick());
    EXPECT_EQ(times.kernel, (30 + 5 + 5 + 10 + 450) * unitsPerTick());
}

TEST(ProcReadings, MemoryFromMemTotalAndMemAvailable)
{
    RecordedTree tree;
    ProcSystemReadings readings(tree.root());
    vemtra::platform::MemoryReading memory;
    ASSERT_TRUE(readings.memory(memory));
    EXPECT_EQ(memory.totalBytes, 16384ull * 1024);
    EXPECT_EQ(memory.availableBytes, 4096ull * 1024);

    tree.write("proc/meminfo", "MemTotal:       16384 kB\nMemFree:         1024 kB\n");
    EXPECT_FALSE(readings.memory(memory)) << "an old kernel without MemAvailable";
    // The same object held 16 MB from the first call, so this shows that a failed reading clears
    // the result instead of leaving old figures in it.
    EXPECT_EQ(memory.totalBytes, 0u);
}

TEST(ProcReadings, CountsUpInterfacesButNotLoopbackOrTunnels)
{
    RecordedTree tree;
    ProcSystemReadings readings(tree.root());
    vemtra::platform::NetworkTotals totals;
    ASSERT_TRUE(readings.networkTotals(totals));
    EXPECT_EQ(totals.receivedBytes, 5000000000ULL + 100) << "eth0 (past 32 bits) and ppp0 (unknown, carrier 1)";
    EXPECT_EQ(totals.sentBytes, 1000u + 10);
}

TEST(ProcReadings, NominalClockFallsBackFromBaseToMaximumToCpuinfo)
{
    RecordedTree tree;
    ProcSystemReadings readings(tree.root());
    // With no cpufreq files the clock comes from the first processor in cpuinfo, 2893.204 without
    // its fraction, and not from the second one at 800.
    EXPECT_EQ(readings.processorMhz(), 2893);
    // The cpufreq files hold kHz, so 4200000 becomes 4200 MHz. The sources are added from the
    // weakest to the strongest, and each new one must win over those already there.
    tree.write("sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "4200000\n");
    EXPECT_EQ(readings.processorMhz(), 4200);
    tree.write("sys/devices/system/cpu/cpu0/cpufreq/base_frequency", "3600000\n");
    EXPECT_EQ(readings.processorMhz(), 3600);
    // Now each source exists but has no usable number. The search has to pass over all three and
    // end at 0 instead of stopping at the first file it finds.
    tree.write("sys/devices/system/cpu/cpu0/cpufreq/base_frequency", "garbage\n");
    tree.write("sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "\n");
    tree.write("proc/cpuinfo", "processor\t: 0\ncpu MHz\t\t: n/a\n");
    EXPECT_EQ(readings.processorMhz(), 0);
}

TEST(ProcReadings, TwoSamplesGiveUsageAndRates)
{
    RecordedTree tree;
    SystemInfoProvider provider(std::make_shared<ProcSystemReadings>(tree.root()));
    // The provider's interval lies within this clock's and holds the sleep.
    const auto start = std::chrono::steady_clock::now();
    const auto first = provider.refresh(0);
    EXPECT_EQ(first.cpu.usageText, "0%");
    EXPECT_EQ(first.cpu.clockText, "2.9 GHz");
    // 4096 of 16384 kB are available, so 12288 kB are in use, which is 75 percent or 12.0 MB.
    EXPECT_EQ(first.memory.usedPercent, 75);
    EXPECT_EQ(first.memory.detailText, "12.0 MB/16.0 MB");

    // 400 ticks pass, 100 of them idle; 1 MB arrives and 0.5 MB leaves.
    tree.write("proc/stat", "cpu  300 20 130 480 70 5 5 10 0 0\n");
    tree.interface("eth0", "up", 1, 1, 5000000000ULL + 1000000, 1000 + 500000);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto second = provider.refresh(0);
    const auto upperMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                             .count() + 2;
    // User plus nice goes from 120 to 320 and kernel time without idle from 50 to 150, while idle
    // goes from 450 to 550. That is 300 busy ticks out of 400.
    EXPECT_EQ(second.cpu.usagePercent, 75);
    // The real interval is not known exactly, so the rate is checked against two limits. The sleep
    // lasts at least 50 ms, which allows 20000000 bytes per second at most, and the outer clock
    // gives the lower limit. The 2 ms added to it make up for cutting off fractions of a
    // millisecond.
    EXPECT_GT(second.network.downloadBytesPerSecond, 1000000 * 1000 / upperMs);
    EXPECT_LE(second.network.downloadBytesPerSecond, 1000000 * 1000 / 50);
    // Half as many bytes left in the same interval, so the upload rate must be half the download
    // rate, whatever the interval was. The tolerance covers the rounding of the two rates.
    EXPECT_NEAR(double(second.network.uploadBytesPerSecond), second.network.downloadBytesPerSecond / 2.0, 2.0);

    // Counters that go backwards (an interface went away) give no rate.
    tree.write("proc/stat", "cpu  10 0 10 10 0 0 0 0 0 0\n");
    tree.interface("eth0", "down", 1, 0, 0, 0);
    // The processor total drops from 1020 ticks to 30. With eth0 down only ppp0 is left in the
    // network sums, so these fall from over 5000000000 bytes to 100.
    const auto third = provider.refresh(0);
    EXPECT_EQ(third.cpu.usageText, "0%");
    EXPECT_EQ(third.network.uploadText, QString::fromUtf8("↑ 0 B/s"));
    EXPECT_EQ(third.network.downloadText, QString::fromUtf8("↓ 0 B/s"));
}

class MissingFile : public testing::TestWithParam<const char*> {};

TEST_P(MissingFile, GivesTheZeroTexts)
{
    RecordedTree tree;
    SystemInfoProvider provider(std::make_shared<ProcSystemReadings>(tree.root()));
    const QString path = tree.path(GetParam());
    // One of the parameters is a folder and needs the recursive removal. The assertion also proves
    // that the path was there, so a misspelt parameter fails instead of testing an intact tree.
    ASSERT_TRUE(QFileInfo(path).isDir() ? QDir(path).removeRecursively() : QFile::remove(path));
    // The first refresh gives zero rates in any case, so the snapshot that counts is the second,
    // which has an earlier sample to compare with.
    provider.refresh(0);
    const auto snapshot = provider.refresh(0);
    EXPECT_EQ(snapshot.cpu.usageText, "0%");
    EXPECT_EQ(snapshot.network.uploadText, QString::fromUtf8("↑ 0 B/s"));
    EXPECT_EQ(snapshot.health.status, QString::fromUtf8("待确认")) << "no volume is listed";
    EXPECT_EQ(snapshot.totalStorageCount, 0);
}

// The last two entries leave the eth0 folder in place with one file gone, unlike the entry that
// removes all interfaces.
INSTANTIATE_TEST_SUITE_P(RecordedTree, MissingFile,
                         testing::Values("proc/stat", "proc/meminfo", "proc/cpuinfo", "sys/class/net",
                                         "sys/class/net/eth0/statistics/rx_bytes", "sys/class/net/eth0/type"));

TEST(ProcReadings, MalformedLinesGiveZeroResults)
{
    RecordedTree tree;
    // The intr line stands before the cpu line, which itself has words where numbers belong, so
    // there is nothing to count.
    tree.write("proc/stat", "intr 1 2 3\ncpu  x y z\n");
    tree.write("proc/meminfo", "MemTotal: lots\nMemAvailable:\n");
    tree.write("proc/cpuinfo", "cpu MHz\n");
    tree.write("sys/class/net/eth0/statistics/rx_bytes", "-12\n");
    SystemInfoProvider provider(std::make_shared<ProcSystemReadings>(tree.root()));
    provider.refresh(0);
    const auto snapshot = provider.refresh(0);
    EXPECT_EQ(snapshot.cpu.usageText, "0%");
    EXPECT_EQ(snapshot.cpu.clockText, "-- GHz");
    EXPECT_EQ(snapshot.memory.percentText, "0%");
    EXPECT_EQ(snapshot.memory.detailText, "0 B/0 B");
}

// A mount table with a rotational disk, a USB stick with a label, a network
// share, a RAM disk, the overlay root and pseudo file systems.
class RecordedMounts : public testing::Test {
protected:
    void SetUp() override
    {
        const QString dev = tree.path("dev");
        const QString devices = tree.path("sys/devices/pci0000:00");
        // As in the real sysfs, the rotational and removable files belong to the whole disk, while
        // the partition is a folder below it, marked by its partition file. A mounted partition
        // therefore has to be traced to its parent disk.
        tree.write("sys/devices/pci0000:00/ata1/block/sda/queue/rotational", "1\n");
        tree.write("sys/devices/pci0000:00/ata1/block/sda/removable", "0\n");
        tree.write("sys/devices/pci0000:00/ata1/block/sda/sda1/partition", "1\n");
        tree.write("sys/devices/pci0000:00/nvme/block/nvme0n1/queue/rotational", "0\n");
        tree.write("sys/devices/pci0000:00/nvme/block/nvme0n1/removable", "0\n");
        tree.write("sys/devices/pci0000:00/nvme/block/nvme0n1/nvme0n1p2/partition", "2\n");
        tree.write("sys/devices/pci0000:00/usb1/1-1/block/sdb/queue/rotational", "1\n");
        // The flag says not removable, as for many USB disks, so only the usb1 part of the path
        // can make this a removable drive.
        tree.write("sys/devices/pci0000:00/usb1/1-1/block/sdb/removable", "0\n");
        tree.write("sys/devices/pci0000:00/usb1/1-1/block/sdb/sdb1/partition", "1\n");
        // mountinfo names a device by its major and minor number, and these links lead from that
        // number to the partition's folder.
        tree.link("sys/dev/block/8:1", devices + "/ata1/block/sda/sda1");
        tree.link("sys/dev/block/259:2", devices + "/nvme/block/nvme0n1/nvme0n1p2");
        tree.link("sys/dev/block/8:17", devices + "/usb1/1-1/block/sdb/sdb1");
        tree.link("sys/block/sda", devices + "/ata1/block/sda");
        tree.link("sys/block/nvme0n1", devices + "/nvme/block/nvme0n1");
        tree.link("sys/block/sdb", devices + "/usb1/1-1/block/sdb");
        QDir().mkpath(tree.path("dev/disk/by-label"));
        // udev writes a space in a label as \x20, and the doubled backslash puts those four
        // characters into the file name. No file dev/sdb1 is made, so the link dangles and the
        // label has to be matched by the path alone.
        std::filesystem::create_symlink("../../sdb1", tree.path("dev/disk/by-label/MY\\x20STICK").toStdString());
        // These folders make the mount points real for the size query. /gone is named in the mount
        // table below but not made here.
        for (const char* point : {"mnt/archive", "mnt/bind", "media/stick", "net/share", "run", "home"})
            QDir().mkpath(tree.path(point));
        // A row gives the device number, the mounted folder within the file system, the mount
        // point and, after the dash, the type and the source. Row 24 mounts /sub of a disk that
        // row 23 already mounts whole.
        tree.write("proc/self/mountinfo",
                   ("21 1 0:50 / / rw - overlay overlay rw\n"
                    "22 21 0:5 / /proc rw - proc proc rw\n"
                    "23 21 8:1 / /mnt/archive rw - ext4 " + dev + "/sda1 rw\n"
                    "24 21 8:1 /sub /mnt/bind rw - ext4 " + dev + "/sda1 rw\n"
                    "25 21 8:17 / /media/stick rw - vfat " + dev + "/sdb1 rw\n"
                    "26 21 0:60 / /net/share rw - nfs4 server:/export rw\n"
                    "27 21 0:25 / /run rw - tmpfs tmpfs rw\n"
                    "28 21 259:2 / /home rw - ext4 " + dev + "/nvme0n1p2 rw\n"
                    "29 21 259:2 / /gone rw - ext4 " + dev + "/nvme0n1p2 rw\n").toUtf8());
    }

    RecordedTree tree;
};

TEST_F(RecordedMounts, DriveTypesSeekPenaltyLabelsAndLetters)
{
    ProcSystemReadings readings(tree.root());
    const auto volumes = readings.volumes();
    // Of the nine rows /gone drops out as well; it has no folder and repeats the device of /home.
    ASSERT_EQ(volumes.size(), 5u) << "overlay, proc and the bind mount are not volumes";
    // The root is the mount point with a slash added and without the path of the recorded tree.
    EXPECT_EQ(volumes[0].root, "/mnt/archive/");
    EXPECT_EQ(volumes[0].type, DriveType::Fixed);
    EXPECT_TRUE(volumes[0].seekPenalty);
    EXPECT_EQ(volumes[1].root, "/media/stick/");
    EXPECT_EQ(volumes[1].type, DriveType::Removable) << "a disk on a USB bus";
    EXPECT_EQ(volumes[1].label, "MY STICK");
    EXPECT_EQ(volumes[1].fileSystem, "vfat");
    EXPECT_EQ(volumes[2].type, DriveType::Remote);
    EXPECT_EQ(volumes[3].type, DriveType::RamDisk);
    EXPECT_EQ(volumes[4].root, "/home/");
    EXPECT_FALSE(volumes[4].seekPenalty);
    // The size is that of the file system holding the temporary folder, so no exact figure can be
    // expected.
    EXPECT_GT(volumes[4].totalBytes, 0u);
    EXPECT_FALSE(volumes[0].driveLetter.empty());
    EXPECT_NE(volumes[0].driveLetter, volumes[4].driveLetter);
    EXPECT_TRUE(volumes[2].driveLetter.empty()) << "a network share has no drive letter";

    SystemInfoProvider provider(std::make_shared<ProcSystemReadings>(tree.root()));
    const auto list = provider.storageVolumes(0);
    ASSERT_EQ(list.size(), 4) << "the RAM disk is not listed";
    QStringList tags, names;
    for (const auto& v : list) {
        tags << v.tag;
        names << v.name;
    }
    // The roots behind these tags are /home, /media/stick, /mnt/archive and /net/share. The
    // stick's disk is marked as rotational too, yet its tag is USB and not HDD.
    EXPECT_EQ(tags, QStringList({"SSD", "USB", "HDD", "NET"})) << "the SSD first, then by root";
    EXPECT_EQ(names[3], QString::fromUtf8("网络磁盘 (/net/share)"));
    EXPECT_EQ(names[1], QStringLiteral("MY STICK (/media/stick)"));
}

TEST_F(RecordedMounts, RemovableFlagOfThePartitionsDisk)
{
    tree.write("sys/devices/pci0000:00/ata1/block/sda/removable", "1\n");
    // The numbers 8 and 1 lead to the folder of sda1, which has no removable file of its own, so
    // the flag just written for sda has to be found one level up.
    EXPECT_EQ(vemtra::platform::driveTypeOfMount("ext4", "/dev/sda1", 8, 1, tree.root() + "/sys"),
              DriveType::Removable);
    // This device, like the zram one and the share below, has no entry in the tree, so its type
    // has to come from the file system or the device name.
    EXPECT_EQ(vemtra::platform::driveTypeOfMount("iso9660", "/dev/sr0", 11, 0, tree.root() + "/sys"), DriveType::CdRom);
    EXPECT_EQ(vemtra::platform::driveTypeOfMount("ext4", "/dev/zram0", 252, 0, tree.root() + "/sys"),
              DriveType::RamDisk);
    EXPECT_EQ(vemtra::platform::driveTypeOfMount("cifs", "//nas/x", 0, 70, tree.root() + "/sys"), DriveType::Remote);
    EXPECT_EQ(vemtra::platform::driveTypeOfMount("ext4", "/dev/sdz1", 8, 99, tree.root() + "/sys"), DriveType::Unknown)
        << "a device that sysfs does not know";
}

} // namespace

namespace {

// A network share whose size query hangs until the test lets it answer.
class HungShare : public testing::Test {
protected:
    // State shared by the test and the thread that asks for the size, guarded by lock.
    // remoteQueries counts queries that have begun and answers those let through, so a query that
    // hangs shows as a difference between the two.
    struct Gate {
        std::mutex lock;
        std::condition_variable opened;
        bool open = false;
        int remoteQueries = 0;
        int answers = 0;
    };

    void SetUp() override
    {
        QDir().mkpath(tree.path("net/share"));
        QDir().mkpath(tree.path("data"));
        tree.link("sys/dev/block/8:1", tree.path("sys/devices/block/sda/sda1"));
        tree.write("sys/devices/block/sda/sda1/partition", "1\n");
        tree.write("proc/self/mountinfo", "30 1 8:1 / /data rw - ext4 /nodev/sda1 rw\n"
                                          "31 1 0:60 / /net/share rw - nfs4 server:/export rw\n");
        // The query captures its own reference to the gate and not the fixture, because a
        // held-back query may still be running when the fixture is destroyed.
        auto state = gate;
        readings = std::make_shared<ProcSystemReadings>(
            tree.root(), [state](const std::string& path, uint64_t& total, uint64_t& available, uint64_t& used) {
                std::unique_lock<std::mutex> lock(state->lock);
                const bool remote = path.find("/net/share") != std::string::npos;
                if (remote) {
                    ++state->remoteQueries;
                    // The wait gives up the lock, so the test can still read the counters and open
                    // the gate while the query hangs. The query is counted before the wait, or a
                    // hanging one would not be seen.
                    state->opened.wait(lock, [&] { return state->open; });
                    ++state->answers;
                }
                // The two totals differ, so the strings made by roots() show which answer a volume
                // received.
                total = remote ? 1000 : 2000;
                available = remote ? 100 : 200;
                used = remote ? 850 : 1700;
                return true;
            });
    }

    // Lets a query that still waits come to its end, also when the test stopped at a failed
    // assertion.
    void TearDown() override { setOpen(true); }

    void setOpen(bool open)
    {
        std::lock_guard<std::mutex> lock(gate->lock);
        gate->open = open;
        // A waiting query checks open again when it wakes, so notifying after the gate was closed
        // does no harm.
        gate->opened.notify_all();
    }

    int remoteQueries()
    {
        std::lock_guard<std::mutex> lock(gate->lock);
        return gate->remoteQueries;
    }

    // Checks every 5 ms until the patience limit is used up. The inner block releases the lock
    // before the sleep; holding it would keep the query from counting its answer.
    void waitForAnswers(int count)
    {
        for (int i = 0; i < vemtra_test::kPatienceMs / 5; ++i) {
            {
                std::lock_guard<std::mutex> lock(gate->lock);
                if (gate->answers >= count)
                    return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        FAIL() << "the size query never answered";
    }

    // Joins root and total into one string, such as "/data/:2000", so a single comparison covers
    // which volumes are listed, their order and their size.
    static std::vector<std::string> roots(const std::vector<vemtra::platform::VolumeReading>& volumes)
    {
        std::vector<std::string> result;
        for (const auto& v : volumes)
            result.push_back(v.root + ":" + std::to_string(v.totalBytes));
        return result;
    }

    RecordedTree tree;
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    // Declared last and so destroyed first, while the folder of the tree still exists.
    std::shared_ptr<ProcSystemReadings> readings;
};

TEST_F(HungShare, LocalVolumesStayListedAndAHungShareIsAskedOnce)
{
    using Roots = std::vector<std::string>;
    // The first call starts the query for the share and returns without waiting for its answer, so
    // only the local volume is listed.
    EXPECT_EQ(roots(readings->volumes()), Roots({"/data/:2000"})) << "a share with no figures yet is left out";
    EXPECT_EQ(roots(readings->volumes()), Roots({"/data/:2000"}));
    EXPECT_EQ(remoteQueries(), 1) << "no second query while the first is out";

    setOpen(true);
    waitForAnswers(1);
    EXPECT_EQ(roots(readings->volumes()), Roots({"/data/:2000", "/net/share/:1000"}));

    // With the gate closed again a new query would hang, but the share now has figures from its
    // first answer, and these stay in the list.
    setOpen(false);
    EXPECT_EQ(roots(readings->volumes()), Roots({"/data/:2000", "/net/share/:1000"}))
        << "a late answer keeps the last figures";
}

} // namespace
