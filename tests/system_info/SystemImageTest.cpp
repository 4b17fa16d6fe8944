/*
 * Compares the provider's figures for the real machine with those of the standard Linux tools. The
 * fixture builds small disk images, mounts them through loop devices beside a tmpfs, and unmounts
 * them afterwards; the volume test then holds each listed entry against df, findmnt and lsblk. A
 * second test needs no mounts: it checks memory against free and CPU usage against a load process
 * it starts itself. Where root rights, mounting or the free tool are not available, the tests skip
 * instead of failing.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <unistd.h>

#include <thread>

#include "system_info/SystemInfoProvider.h"
#include "tests/Patience.h"

using system_info::SystemInfoProvider;

namespace {

struct ToolRun {
    bool ok = false;
    QString output;
    QString error;
};

// Runs a tool to its end and collects both output streams. A tool that cannot be started also
// makes waitForFinished return false, so it gives the same "did not finish" error as a timeout.
// The second wait after the kill lets the process end before QProcess is destroyed.
ToolRun run(const QString& program, const QStringList& arguments, int limitMs = vemtra_test::kPatienceMs)
{
    QProcess process;
    process.start(program, arguments);
    ToolRun result;
    if (!process.waitForFinished(limitMs)) {
        process.kill();
        process.waitForFinished(vemtra_test::kPatienceMs);
        result.error = program + " did not finish";
        return result;
    }
    // A crash can leave any exit code, so the exit status has to be normal as well.
    result.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    result.output = QString::fromUtf8(process.readAllStandardOutput());
    result.error = QString::fromUtf8(process.readAllStandardError()).trimmed();
    return result;
}

// Two loop-mounted FAT volumes (one labelled) and a tmpfs, mounted for the test.
class LoopMounts : public testing::Test {
protected:
    void SetUp() override
    {
        // A skip inside SetUp keeps the test body from running, but TearDown still follows, so
        // mounts made before a later skip are released.
        if (::geteuid() != 0)
            GTEST_SKIP() << "loop mounts need root";
        ASSERT_TRUE(dir.isValid());
        for (const QString& name : {QStringLiteral("labelled"), QStringLiteral("plain"), QStringLiteral("ram")})
            ASSERT_TRUE(QDir(dir.path()).mkdir(name));
        if (!mountImages("vfat")) {
            // Some kernels (containers) carry no FAT driver; ext4 takes the same path.
            const QString reason = lastError;
            // The ext4 attempt overwrites lastError, hence the copy of the first reason; the skip
            // message shows both.
            if (!mountImages("ext4"))
                GTEST_SKIP() << "loop mount refused: " << reason.toStdString() << " / " << lastError.toStdString();
        }
        const ToolRun tmpfs = run("mount", {"-t", "tmpfs", "-o", "size=16m", "tmpfs", dir.filePath("ram")});
        if (!tmpfs.ok)
            GTEST_SKIP() << "tmpfs mount refused: " << tmpfs.error.toStdString();
        mounted << dir.filePath("ram");
    }

    // Must run before the temporary directory is deleted, which happens when the fixture is
    // destroyed. If the vfat attempt mounted one image and then failed, ext4 mounts over the same
    // point; it then stands in the list twice and is unmounted twice.
    void TearDown() override
    {
        for (const QString& point : mounted)
            run("umount", {point});
    }

    // Returns false at the first failure and leaves earlier mounts in place. Each success is
    // recorded at once, so that TearDown finds it even when the next image fails.
    bool mountImages(const QString& type)
    {
        fileSystem = type;
        for (const QString& name : {QStringLiteral("labelled"), QStringLiteral("plain")}) {
            const QString image = dir.filePath(name + ".img");
            // A second attempt would otherwise meet the image of the first one, while mkfs.vfat -C
            // expects to create the file itself.
            QFile::remove(image);
            // Both forms make a 32 MiB image: mkfs.vfat counts in blocks of 1024 bytes, so 32768
            // of them equal ext4's "32M".
            QStringList mkfs = type == "vfat" ? QStringList{"-C", image, "32768"}
                                              : QStringList{"-q", "-F", image, "32M"};
            if (name == "labelled")
                mkfs = QStringList{type == "vfat" ? "-n" : "-L", "VEMTRATEST"} + mkfs;
            if (!run(type == "vfat" ? "mkfs.vfat" : "mkfs.ext4", mkfs).ok) {
                lastError = "mkfs." + type + " failed";
                return false;
            }
            const ToolRun mount = run("mount", {"-o", "loop", image, dir.filePath(name)});
            if (!mount.ok) {
                lastError = mount.error;
                return false;
            }
            mounted << dir.filePath(name);
        }
        return true;
    }

    // Gives size, available and used in bytes, in that order. Row 0 is df's heading and row 1 the
    // figures. If df fails, the list is empty, and the caller's check for three entries catches
    // it.
    static QStringList dfFigures(const QString& point)
    {
        const ToolRun df = run("df", {"-B1", "--output=size,avail,used", point});
        return df.output.split('\n', Qt::SkipEmptyParts).value(1).split(' ', Qt::SkipEmptyParts);
    }

    QTemporaryDir dir{QDir::tempPath() + "/vemtra-sysinfo-XXXXXX"};
    QStringList mounted;
    QString fileSystem;
    QString lastError;
};

TEST_F(LoopMounts, ListsTheFatVolumesAsDfAndLsblkSeeThem)
{
    SystemInfoProvider provider;
    const auto volumes = provider.storageVolumes(0);
    for (const QString& name : {QStringLiteral("labelled"), QStringLiteral("plain")}) {
        // The provider's roots end in a slash, while the tools are given the path without one.
        const QString root = dir.filePath(name) + "/";
        const auto found = std::find_if(volumes.begin(), volumes.end(), [&](const auto& v) { return v.root == root; });
        ASSERT_NE(found, volumes.end()) << root.toStdString();
        const QStringList df = dfFigures(dir.filePath(name));
        ASSERT_EQ(df.size(), 3);
        EXPECT_EQ(found->totalBytes, df[0].toLongLong());
        EXPECT_EQ(found->freeBytes, df[1].toLongLong());
        // Used is df's own figure: on ext4 the blocks kept for root are neither used nor free.
        EXPECT_EQ(found->usedBytes, df[2].toLongLong());
        EXPECT_EQ(found->fileSystem, fileSystem);
        EXPECT_FALSE(found->systemVolume);

        const QString device = run("findmnt", {"-no", "SOURCE", dir.filePath(name)}).output.trimmed();
        // The answer is one line without headings, such as "0 0 VEMTRATEST". An empty label leaves
        // two fields, so two is the least to expect.
        const QStringList lsblk =
            run("lsblk", {"-dno", "ROTA,RM,LABEL", device}).output.trimmed().split(' ', Qt::SkipEmptyParts);
        ASSERT_GE(lsblk.size(), 2) << device.toStdString();
        // The removable flag wins over the rotation flag: "1 1" means USB, "1 0" HDD and "0 0"
        // SSD.
        const QString expectedTag = lsblk[1] == "1" ? "USB" : (lsblk[0] == "1" ? "HDD" : "SSD");
        EXPECT_EQ(found->tag, expectedTag);
        // lsblk knows the label only through udev; the image's own label is known.
        const QString label = name == "labelled" ? QStringLiteral("VEMTRATEST") : QString();
        if (!lsblk.value(2).isEmpty())
            EXPECT_EQ(lsblk.value(2), label);
        EXPECT_TRUE(found->name.startsWith((label.isEmpty() ? found->typeText : label) + " ("))
            << found->name.toStdString();
        EXPECT_TRUE(found->name.endsWith(" (" + dir.filePath(name) + ")"))
            << found->name.toStdString() << ": a block volume is named by its mount point";
    }
    const QString ramRoot = dir.filePath("ram") + "/";
    EXPECT_TRUE(std::none_of(volumes.begin(), volumes.end(), [&](const auto& v) { return v.root == ramRoot; }))
        << "a RAM disk is not listed";
}

TEST(LiveSystem, MemoryMatchesFreeAndALoadedCoreShows)
{
    SystemInfoProvider provider;
    const ToolRun freeRun = run("free", {"-b"});
    if (!freeRun.ok)
        GTEST_SKIP() << "free -b: " << freeRun.error.toStdString();
    // Row 1 is the "Mem:" line. With that word at index 0, the total is at 1 and the available
    // memory at 6, so seven fields are needed.
    const QStringList mem = freeRun.output.split('\n').value(1).split(' ', Qt::SkipEmptyParts);
    ASSERT_GE(mem.size(), 7);
    const auto memory = provider.memoryInfo();
    EXPECT_EQ(memory.totalBytes, mem[1].toLongLong());
    EXPECT_NEAR(double(memory.availableBytes), mem[6].toDouble(), 256.0 * 1048576) << "MemAvailable moves a little";

    // The load's own CPU time over the same second: on a busy or pinned
    // machine it gets less than a core, and the figure is held to what it got.
    const auto loadTicks = [](qint64 pid) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return 0LL;
        const QByteArray text = stat.readAll();
        // The command name in parentheses may itself contain spaces or brackets, so splitting
        // starts after the last ')' and its space. Index 0 is then the third field of the line,
        // which puts utime, the 14th, at 11 and stime at 12.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        return fields.value(11).toLongLong() + fields.value(12).toLongLong(); // utime + stime
    };
    QProcess load;
    load.setStandardOutputFile(QProcess::nullDevice());
    load.start("yes", {});
    ASSERT_TRUE(load.waitForStarted());
    // Starts the measuring interval; its result is dropped. The next call then reports the usage
    // since this one.
    provider.cpuInfo();
    const long long ticksBefore = loadTicks(load.processId());
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const int usage = provider.cpuInfo().usagePercent;
    const double loadShare = double(loadTicks(load.processId()) - ticksBefore) / double(sysconf(_SC_CLK_TCK));
    load.kill();
    load.waitForFinished(vemtra_test::kPatienceMs);
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    // Half the expected share is enough. If the load ran 0.8 s of the second on 8 cores, its share
    // is 100 * 0.8 / 8 = 10 %, and 5 % passes. hardware_concurrency may return 0, so cores is kept
    // at 1 or more to avoid a division by zero.
    EXPECT_GE(usage, int(100.0 * std::min(1.0, loadShare) / cores / 2))
        << "a core " << int(100 * loadShare) << " % busy out of " << cores;
    EXPECT_LE(usage, 100);
}

} // namespace
