/*
 * Checks how found files are saved to a folder, end to end: a patterned image is written to a
 * temporary directory, opened through the real engine, and file nodes are placed at chosen sectors
 * of it. The fixture hands each node to `recoverFiles` as an item, and the tests compare what
 * lands on disk with the same byte range of the in-memory image. The per-item result maps, the
 * summary and the failure kinds are checked along with the bytes. Several tests use the cancel
 * callback as a hook into the middle of a save, so they depend on how often and when the service
 * asks it. The last two tests need no device and check the path and name rules alone.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <sys/stat.h>

#include "engine/core/BCDevice.h"
#include "engine/BCDeviceEnum.h"
#include "engine/core/BCFile.h"
#include "engine/core/BCFileManager.h"
#include "app/recovery/RecoveryService.h"
#include "support/SavedFolderSupport.h"

using namespace ovk;
using saved_folder::contentsIn;
using saved_folder::linesOf;

namespace {

// The low byte is a 256-byte sequence mixed with the sector number, so neighbouring sectors differ
// and a read from the wrong place shows up. Sector 4 starts with byte 4 and sector 10 with byte
// 10. Only the low eight bits of the sector number count: sectors 256 apart, such as 4 and 260,
// hold the same bytes, so a test can't tell those two apart.
QByteArray pattern(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 131) ^ (i >> 9));
    return bytes;
}

// A raw disk image opened as an engine device, with file nodes placed at
// known sectors of it.
class SourceImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(work.isValid());
        imagePath = work.filePath(QStringLiteral("source.img"));
        // 1 MiB is 2048 sectors of 512 bytes. Extents have to stay below sector 2048 unless a test
        // wants the read to fail.
        image = pattern(1 << 20);
        QFile file(imagePath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(image);
        // Closed before the engine opens the path, since QFile may still hold written bytes in its
        // own buffer until then.
        file.close();
        device = BCDevice::GetInstance(BDeviceImageDisk);
        BFile engineFile(BString(imagePath.toUtf8().constData()), false);
        ASSERT_TRUE(device->Open(&engineFile));
        // The tests work out expected bytes as cluster * 512, so another cluster size would make
        // each of those offsets wrong.
        ASSERT_EQ(device->GetClusterSize(), 512u);
        catalogue = device->GetFileManager();
        // The nodes made by `addFile` use 1 as their parent id, which makes them children of this
        // root.
        catalogue->SetRootID(1);
        // Only the path is set; the folder isn't created. Tests that need something in it
        // beforehand call mkpath themselves, and the others rely on the save to create it.
        outputDir = work.filePath(QStringLiteral("out"));
    }
    // Runs even when an ASSERT in SetUp failed, so the device may still be null here.
    void TearDown() override
    {
        if (device)
            device->Release();
    }

    // Builds a node with one extent of `clusters` clusters from `startCluster` and returns the
    // item that a save takes. `size` is in bytes and may end inside the last cluster: 9000 bytes
    // in 20 clusters (10240 bytes) must come out as 9000. The item points at the node itself, so a
    // test can change the node after this call, and no test deletes it.
    RecoveryFileItem addFile(const QString& name, quint64 startCluster, quint64 clusters, quint64 size)
    {
        BFileInfor* node = BFileInfor::MakeFileInfor();
        node->name = BString(name.toUtf8().constData());
        node->id = nextId++;
        node->parentId = 1;
        node->size = size;
        node->attributes = BFileAttrFile | BFileAttrDeleted;
        node->runList = BCRunList::MakeRunList(BRunListNormal, 16);
        node->runList->SetExtent(startCluster, clusters);
        catalogue->AddFile(node, BCAddNoCheck);
        RecoveryFileItem item;
        item.fileId = node;
        item.name = name;
        item.path = QStringLiteral("DiskImg\\");
        item.catalogue = catalogue;
        // Taken at the moment of adding. If the device's files are cleared later, the item still
        // carries the earlier generation.
        item.generation = catalogue->GetGeneration();
        return item;
    }
    // Gives an empty array when the file can't be opened, so a missing file fails a comparison
    // with non-empty bytes but looks the same as an empty file.
    QByteArray readOutput(const QString& name) const
    {
        QFile file(QDir(outputDir).filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir work;
    QString imagePath;
    QByteArray image;
    QString outputDir;
    BCDevice* device = nullptr;
    BFileManager* catalogue = nullptr;
    // Grows with each added file so that nodes with the same name still have different ids; it
    // starts well above the root's id of 1.
    quint64 nextId = 100;
};

TEST_F(SourceImage, SavesFilesWholeUnderUniqueCleanNames)
{
    // Covers a repeated name, characters that are replaced, a name of blanks only and a name that
    // would mean the parent folder. Each file has its own sectors, so a mix-up between two of them
    // changes the bytes.
    QList<RecoveryFileItem> items{
        addFile(QStringLiteral("report.pdf"), 4, 1, 300),
        addFile(QStringLiteral("report.pdf"), 10, 20, 9000),
        addFile(QStringLiteral("a:b?.txt"), 40, 1, 12),
        addFile(QStringLiteral("  "), 50, 1, 5),
        addFile(QStringLiteral(".."), 60, 1, 5),
    };
    QList<std::pair<int, int>> progress;
    const RecoverySummary summary = RecoveryService().recoverFiles(
        items, outputDir, [&](int done, int total) { progress.append({done, total}); }, {});
    EXPECT_EQ(summary.total, 5);
    EXPECT_EQ(summary.success, 5);
    EXPECT_EQ(summary.failed, 0);
    EXPECT_FALSE(summary.cancelled);
    EXPECT_EQ(summary.message, QStringLiteral("恢复完成：成功 5 个，失败 0 个。"));
    EXPECT_EQ(progress.size(), 5);
    EXPECT_EQ(progress.last(), std::make_pair(5, 5));
    EXPECT_EQ(readOutput(QStringLiteral("report.pdf")), image.mid(4 * 512, 300));
    EXPECT_EQ(readOutput(QStringLiteral("report_1.pdf")), image.mid(10 * 512, 9000));
    EXPECT_EQ(readOutput(QStringLiteral("a_b_.txt")), image.mid(40 * 512, 12));
    EXPECT_EQ(readOutput(QStringLiteral("未命名文件")), image.mid(50 * 512, 5));
    EXPECT_EQ(readOutput(QStringLiteral("__")), image.mid(60 * 512, 5));
    const QVariantMap first = summary.items.first().toMap();
    EXPECT_TRUE(first.value(QStringLiteral("ok")).toBool());
    EXPECT_EQ(first.value(QStringLiteral("message")).toString(), QStringLiteral("已保存"));
    EXPECT_EQ(first.value(QStringLiteral("path")).toString(), QDir(outputDir).absoluteFilePath(QStringLiteral("report.pdf")));
    EXPECT_EQ(QDir(outputDir).entryList(QDir::Files).size(), 5) << "nothing written outside the folder";
}

// A carved file the engine marked as not whole is saved as found, and the
// save says it is incomplete; a whole one beside it is plainly saved.
TEST_F(SourceImage, AnIncompleteCarvedFileIsSavedAndSaidIncomplete)
{
    QList<RecoveryFileItem> items{addFile(QStringLiteral("7.mp4"), 4, 3, 1400),
                                  addFile(QStringLiteral("8.png"), 10, 1, 200)};
    // `fileId` is the node pointer, so the cast gets back the node `addFile` made. The assignment
    // replaces all the attributes, which also drops the deleted flag set there. It must come
    // before the save, which reports the file as partial because of it.
    static_cast<BFileInfor*>(items[0].fileId)->attributes = BFileAttrFile | BFileAttrPartial;
    const RecoverySummary summary = RecoveryService().recoverFiles(items, outputDir, {}, {});
    EXPECT_EQ(summary.success, 2);
    EXPECT_EQ(readOutput(QStringLiteral("7.mp4")), image.mid(4 * 512, 1400));
    const QVariantMap partial = summary.items.at(0).toMap();
    EXPECT_TRUE(partial.value(QStringLiteral("ok")).toBool());
    EXPECT_TRUE(partial.value(QStringLiteral("partial")).toBool());
    EXPECT_EQ(partial.value(QStringLiteral("message")).toString(), QStringLiteral("已保存（不完整）"));
    const QVariantMap whole = summary.items.at(1).toMap();
    EXPECT_FALSE(whole.value(QStringLiteral("partial")).toBool());
    EXPECT_EQ(whole.value(QStringLiteral("message")).toString(), QStringLiteral("已保存"));
}

TEST_F(SourceImage, FileWhoseBytesCannotAllBeReadIsNotSaved)
{
    // Extents that end past the device: the tail cannot be read.
    QList<RecoveryFileItem> items{addFile(QStringLiteral("cut.bin"), 2040, 20, 20 * 512)};
    const RecoverySummary summary = RecoveryService().recoverFiles(items, outputDir, {}, {});
    EXPECT_EQ(summary.success, 0);
    EXPECT_EQ(summary.failed, 1);
    const QVariantMap result = summary.items.first().toMap();
    EXPECT_EQ(result.value(QStringLiteral("message")).toString(), QStringLiteral("读取源文件失败，源数据可能不完整。"));
    EXPECT_EQ(RecoveryService::failureOf(result), FailureKind::PartialRead);
    EXPECT_FALSE(QFile::exists(QDir(outputDir).filePath(QStringLiteral("cut.bin")))) << "partial output removed";
}

TEST_F(SourceImage, FilesOfAClearedCatalogueAreNotRead)
{
    QList<RecoveryFileItem> items{addFile(QStringLiteral("old.jpg"), 4, 1, 100)};
    // Clears the engine's files after the item was made, so the item now refers to a node of the
    // earlier listing. The save has to refuse it before any output exists, which is why the result
    // has no path at all.
    device->ClearFile();
    const RecoverySummary summary = RecoveryService().recoverFiles(items, outputDir, {}, {});
    EXPECT_EQ(summary.failed, 1);
    const QVariantMap result = summary.items.first().toMap();
    EXPECT_EQ(result.value(QStringLiteral("message")).toString(), QStringLiteral("无法建立文件读取快照。"));
    EXPECT_EQ(RecoveryService::failureOf(result), FailureKind::CannotOpen);
    EXPECT_FALSE(result.contains(QStringLiteral("path")));

    // An item with no node set fails with a different message but the same failure kind, so a
    // caller that branches on the kind treats both alike.
    RecoveryFileItem none;
    none.name = QStringLiteral("x");
    const RecoverySummary noId = RecoveryService().recoverFiles({none}, outputDir, {}, {});
    EXPECT_EQ(noId.items.first().toMap().value(QStringLiteral("message")).toString(),
              QStringLiteral("无法读取源文件句柄。"));
    EXPECT_EQ(RecoveryService::failureOf(noId.items.first().toMap()), FailureKind::CannotOpen);
}

TEST_F(SourceImage, CancelInTheMiddleRemovesThePartialFile)
{
    QList<RecoveryFileItem> items;
    for (int i = 0; i < 5; ++i)
        items.append(addFile(QStringLiteral("f%1.bin").arg(i), 100 + quint64(i) * 40, 40, 40 * 512));
    // Chunks are 4 MiB, so each file is one chunk: asks per file are one
    // before the file and one before its chunk. Cancel at the second file's chunk.
    int asks = 0;
    // Asks 1 and 2 belong to f0, ask 3 comes before f1 and ask 4 before f1's chunk. f0 is
    // therefore complete and f1 has been started when the save stops.
    const RecoverySummary summary =
        RecoveryService().recoverFiles(items, outputDir, {}, [&] { return ++asks == 4; });
    EXPECT_TRUE(summary.cancelled);
    EXPECT_EQ(summary.success, 1);
    // Only files that were started get a result: f0 and f1. The summary message still counts all
    // five, so its 4 unfinished or failed are f1 and the three that were never reached.
    EXPECT_EQ(summary.items.size(), 2);
    EXPECT_EQ(summary.items.last().toMap().value(QStringLiteral("message")).toString(),
              QStringLiteral("已取消，未完成的文件已移除。"));
    EXPECT_EQ(RecoveryService::failureOf(summary.items.last().toMap()), FailureKind::Stopped);
    EXPECT_EQ(RecoveryService::failureOf(summary.items.first().toMap()), FailureKind::None);
    EXPECT_EQ(summary.failure, FailureKind::Stopped);
    EXPECT_EQ(summary.message, QStringLiteral("恢复已取消：已保存 1 个，未完成或失败 4 个。"));
    EXPECT_TRUE(QFile::exists(QDir(outputDir).filePath(QStringLiteral("f0.bin"))));
    EXPECT_FALSE(QFile::exists(QDir(outputDir).filePath(QStringLiteral("f1.bin"))));

    // Cancelled at the very first ask, before any file is started, so there are no results, not
    // even a failed one.
    const RecoverySummary before = RecoveryService().recoverFiles(items, outputDir, {}, [] { return true; });
    EXPECT_TRUE(before.cancelled);
    EXPECT_TRUE(before.items.isEmpty());
    // An empty list is a completed save of nothing, neither an error nor a cancel.
    EXPECT_EQ(RecoveryService().recoverFiles({}, outputDir, {}, {}).message,
              QStringLiteral("恢复完成：成功 0 个，失败 0 个。"));
}

// A refresh of the device list would close and reopen the file the save reads.
TEST_F(SourceImage, SavingHoldsTheDevicesAgainstARefresh)
{
    QList<RecoveryFileItem> items{addFile(QStringLiteral("a.bin"), 4, 1, 10), addFile(QStringLiteral("b.bin"), 8, 1, 10)};
    QList<bool> heldDuringSave;
    // The callback runs inside `recoverFiles`, so each call samples whether the devices are held
    // at that moment, once per file.
    const auto progress = [&](int, int) { heldDuringSave.append(BCDeviceEnum::IsDeviceInUse()); };
    EXPECT_EQ(RecoveryService().recoverFiles(items, outputDir, progress, {}).success, 2);
    // The list is in its own parentheses because the preprocessor would otherwise split the
    // macro's arguments at the comma inside the braces.
    EXPECT_EQ(heldDuringSave, (QList<bool>{true, true}));
    EXPECT_FALSE(BCDeviceEnum::IsDeviceInUse());

    // A save while a scan holds the devices too.
    BCDeviceUseGuard scanning;
    // With `scanning` alive there are two holders at once. The end of the save may give up only
    // its own hold, so the devices must still be in use afterwards; a plain on/off flag would fail
    // the last check.
    heldDuringSave.clear();
    EXPECT_EQ(RecoveryService().recoverFiles(items, outputDir, progress, {}).success, 2);
    EXPECT_EQ(heldDuringSave, (QList<bool>{true, true}));
    EXPECT_TRUE(BCDeviceEnum::IsDeviceInUse()) << "the scan still holds them";
}

TEST_F(SourceImage, NoFreeNameFailsWithTheFilesErrorText)
{
    ASSERT_TRUE(QDir().mkpath(outputDir));
    // Takes full.bin and full_1.bin up to full_99999.bin, 100000 names in all, which leaves the
    // save no numbered name to use. Each QFile closes at the end of its pass, so the loop doesn't
    // run out of file descriptors.
    for (int n = 0; n <= 99999; ++n) {
        QFile taken(QDir(outputDir).filePath(n ? QStringLiteral("full_%1.bin").arg(n) : QStringLiteral("full.bin")));
        ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    }
    // Opening a QFile that has no name fails, and its error text is the one expected from the
    // save. Taking it from Qt here keeps the check independent of the wording and of the language.
    QFile unnamed;
    EXPECT_FALSE(unnamed.open(QIODevice::WriteOnly | QIODevice::NewOnly));
    const RecoverySummary summary =
        RecoveryService().recoverFiles({addFile(QStringLiteral("full.bin"), 4, 1, 10)}, outputDir, {}, {});
    EXPECT_EQ(summary.failed, 1);
    const QVariantMap result = summary.items.first().toMap();
    EXPECT_FALSE(result.value(QStringLiteral("ok")).toBool());
    EXPECT_EQ(result.value(QStringLiteral("path")).toString(), QString());
    EXPECT_EQ(result.value(QStringLiteral("message")).toString(), unnamed.errorString());
    EXPECT_EQ(RecoveryService::failureOf(result), FailureKind::CannotWrite);
}

// The write that fills the disk fails with the system's reason (a short
// write is retried until the error shows), and nothing is left behind.
TEST_F(SourceImage, AFullDiskReportsTheFailedWritesError)
{
    // The folder must exist before the mount, as it is the mount point.
    ASSERT_TRUE(QDir().mkpath(outputDir));
    QProcess mount;
    mount.start(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                          QStringLiteral("size=16k"), QStringLiteral("none"), outputDir});
    // Mounting normally needs privileges the test run may not have, so a refusal skips the test
    // instead of failing it. The timeout is 10 seconds.
    if (!mount.waitForFinished(10000) || mount.exitStatus() != QProcess::NormalExit || mount.exitCode() != 0)
        GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    // 64 clusters are 32768 bytes, twice the 16 KiB the mounted folder can hold, so writing must
    // fail partway through the file.
    const RecoverySummary summary =
        RecoveryService().recoverFiles({addFile(QStringLiteral("big.bin"), 100, 64, 64 * 512)}, outputDir, {}, {});
    // Listed while the tmpfs is still mounted: after the unmount the path shows the empty folder
    // beneath it, and a leftover file would go unnoticed. Hidden files are included.
    const QStringList left = QDir(outputDir).entryList(QDir::Files | QDir::Hidden);
    QProcess umount;
    // Unmounted ahead of the assertions, because a failing ASSERT returns at once and would leave
    // the mount inside the temporary directory that is about to be deleted.
    umount.start(QStringLiteral("umount"), {outputDir});
    umount.waitForFinished(10000);
    EXPECT_EQ(summary.failed, 1);
    ASSERT_EQ(summary.items.size(), 1);
    const QVariantMap result = summary.items.first().toMap();
    EXPECT_EQ(RecoveryService::failureOf(result), FailureKind::CannotWrite);
    EXPECT_EQ(result.value(QStringLiteral("message")).toString(), QString::fromLocal8Bit(std::strerror(ENOSPC)));
    EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
}

TEST_F(SourceImage, UnwritableOutputFolderFailsEverything)
{
    QList<RecoveryFileItem> items{addFile(QStringLiteral("a.bin"), 4, 1, 10)};
    // A regular file stands where a parent folder is needed, so creating blocker/sub fails with
    // ENOTDIR. This works for root as well, whom permission bits would not stop.
    QFile blocker(work.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const RecoverySummary summary =
        RecoveryService().recoverFiles(items, work.filePath(QStringLiteral("blocker/sub")), {}, {});
    EXPECT_EQ(summary.failed, 1);
    // The summary has only the general text, while the item's message adds the system's reason
    // after it.
    EXPECT_EQ(summary.message, QStringLiteral("恢复目录不可写。"));
    EXPECT_EQ(summary.failure, FailureKind::CannotWrite);
    // Each file carries the reason: the saver's text and the system's.
    ASSERT_EQ(summary.items.size(), 1);
    const QVariantMap result = summary.items.first().toMap();
    EXPECT_EQ(RecoveryService::failureOf(result), FailureKind::CannotWrite);
    EXPECT_EQ(result.value(QStringLiteral("message")).toString(),
              QStringLiteral("恢复目录不可写。 ") + QString::fromLocal8Bit(std::strerror(ENOTDIR)));
}

TEST_F(SourceImage, FilesAppearOnlyWholeAndNoPartFileIsLeft)
{
    QList<RecoveryFileItem> items;
    for (int i = 0; i < 3; ++i)
        items.append(addFile(QStringLiteral("f%1.bin").arg(i), 100 + quint64(i) * 40, 40, 40 * 512));
    // Looks into the folder while the second file is being written.
    // Complete files wait under their temporary names until the batch is
    // made durable; the file being written is under its own temporary name.
    int asks = 0;
    QStringList duringSecond;
    // Ask 4 comes before the chunk of the second file, when f1's temporary file already exists but
    // is incomplete. The same ask takes the listing and then cancels, so the listing shows the
    // folder just before the clean-up.
    const RecoverySummary stopped = RecoveryService().recoverFiles(items, outputDir, {}, [&] {
        if (++asks == 4)
            duringSecond = QDir(outputDir).entryList(QDir::Files);
        return asks == 4;
    });
    EXPECT_TRUE(stopped.cancelled);
    // Two entries: f0, complete but not yet renamed, and f1 in progress. Neither may show its
    // final name yet.
    ASSERT_EQ(duringSecond.size(), 2) << duringSecond.join(' ').toStdString();
    for (const QString& name : duringSecond)
        EXPECT_TRUE(name.startsWith(QStringLiteral("vemtra-")) && name.endsWith(QStringLiteral(".part")))
            << "written under a temporary name, not its own: " << name.toStdString();
    // The stop keeps the complete file and removes the partial one.
    EXPECT_EQ(QDir(outputDir).entryList(QDir::Files), QStringList{QStringLiteral("f0.bin")});
    EXPECT_EQ(readOutput(QStringLiteral("f0.bin")), image.mid(100 * 512, 40 * 512));

    // Asked again, the save finds the file it kept and writes only the rest.
    const RecoverySummary whole = RecoveryService().recoverFiles(items, outputDir, {}, {});
    EXPECT_EQ(whole.success, 3);
    EXPECT_EQ(QDir(outputDir).entryList(QDir::Files),
              (QStringList{QStringLiteral("f0.bin"), QStringLiteral("f1.bin"), QStringLiteral("f2.bin")}));
    EXPECT_EQ(readOutput(QStringLiteral("f2.bin")), image.mid(180 * 512, 40 * 512));
}

// A save stopped at any of its checks, then asked again for the same files,
// leaves each of them in the folder once, byte for byte: what the first save
// kept is found there and left as it is, and only the rest is written. A
// file of the user's under a found file's name, as long as it but with other
// bytes, is kept untouched and the found file saved beside it.
TEST_F(SourceImage, ASaveStoppedAnywhereThenAskedAgainLeavesEachFileOnce)
{
    const QList<RecoveryFileItem> items{
        addFile(QStringLiteral("report.pdf"), 4, 1, 300),   addFile(QStringLiteral("report.pdf"), 10, 20, 9000),
        addFile(QStringLiteral("photo.jpg"), 40, 8, 4000), addFile(QStringLiteral("notes.txt"), 70, 1, 12)};
    // 3993 bytes of the pattern plus 7 digits make 4000, the same length as the found photo.jpg,
    // so comparing sizes alone would take this file for the found one.
    const QByteArray users = pattern(4000).mid(7).append("1234567");
    ASSERT_NE(users, image.mid(40 * 512, 4000));
    // Five contents for four items: the user's file has to survive as well. They are compared as
    // bytes without names, since a file may get a numbered name.
    QList<QByteArray> wanted{image.mid(4 * 512, 300), image.mid(10 * 512, 9000), image.mid(40 * 512, 4000),
                             image.mid(70 * 512, 12), users};
        // Empties the folder and puts back the user's photo.jpg, so each stop position starts from
        // the same state. The file is closed when the lambda returns, before the save looks at it.
        const auto freshFolder = [&] {
        QDir(outputDir).removeRecursively();
        QDir().mkpath(outputDir);
        QFile file(QDir(outputDir).filePath(QStringLiteral("photo.jpg")));
        file.open(QIODevice::WriteOnly);
        file.write(users);
    };
    freshFolder();
    int checks = 0;
    // The comma expression counts the ask and then yields false, so this save runs to its end. The
    // total is the number of places where a save can be stopped, and the loop below goes through
    // each of them.
    ASSERT_EQ(RecoveryService().recoverFiles(items, outputDir, {}, [&] { return ++checks, false; }).success, 4);
    ASSERT_EQ(contentsIn(outputDir), linesOf(wanted));

    for (int stop = 1; stop <= checks; ++stop) {
        SCOPED_TRACE(stop);
        freshFolder();
        int asked = 0;
        // Stops exactly once, at ask number `stop`. At 1 nothing has been saved yet; at later
        // positions some files are complete and must be found by the second save.
        const RecoverySummary stopped =
            RecoveryService().recoverFiles(items, outputDir, {}, [&] { return ++asked == stop; });
        EXPECT_TRUE(stopped.cancelled);
        const RecoverySummary again = RecoveryService().recoverFiles(items, outputDir, {}, {});
        EXPECT_EQ(again.success, 4);
        EXPECT_EQ(again.failed, 0);
        EXPECT_EQ(contentsIn(outputDir), linesOf(wanted)) << "each file once, the user's file kept, no temporary file";
        // Counts the results that say the file was already there. A lower count than the first
        // save's successes would mean a file was written twice, a higher one that something else
        // was taken for a found file.
        int found = 0;
        for (const QVariant& result : again.items)
            found += result.toMap().value(QStringLiteral("message")).toString() ==
                     QStringLiteral("目标文件夹中已有此文件（内容相同），未重复保存。");
        EXPECT_EQ(found, stopped.success) << "the files the stopped save kept are the ones found";
    }

    // Asked once more, every file is found and nothing is written.
    const RecoverySummary repeated = RecoveryService().recoverFiles(items, outputDir, {}, {});
    EXPECT_EQ(repeated.success, 4);
    EXPECT_EQ(contentsIn(outputDir), linesOf(wanted));
    // Results follow the order of the items, so index 2 is photo.jpg. Its path is photo_1.jpg
    // because the user's file holds the plain name; the search for an earlier copy has to look at
    // numbered names too.
    const QVariantMap photo = repeated.items.at(2).toMap();
    EXPECT_TRUE(photo.value(QStringLiteral("ok")).toBool());
    EXPECT_EQ(photo.value(QStringLiteral("path")).toString(), QDir(outputDir).absoluteFilePath(QStringLiteral("photo_1.jpg")));
    EXPECT_EQ(photo.value(QStringLiteral("message")).toString(), QStringLiteral("目标文件夹中已有此文件（内容相同），未重复保存。"));
}

// Only a regular file holding the found bytes counts as the file saved
// before. A link to such a file, a FIFO, a folder, or a file of other bytes
// under the found file's name is left as it is, never read through nor
// waited on, and the found file is saved beside it.
TEST_F(SourceImage, OnlyARegularFileWithTheFoundBytesCountsAsSavedBefore)
{
    const RecoveryFileItem item = addFile(QStringLiteral("photo.jpg"), 40, 8, 4000);
    const QByteArray found = image.mid(40 * 512, 4000);
    // Kept outside the output folder, which is wiped for each case, so the link always has an
    // existing target with the right bytes.
    const QString copy = work.filePath(QStringLiteral("copy.jpg"));
    {
        QFile file(copy);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(found);
    }
    const QString taken = QDir(outputDir).filePath(QStringLiteral("photo.jpg"));
    const auto writeTaken = [&](const QByteArray& bytes) {
        QFile file(taken);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    // `make` puts something under the wanted name and returns false if it can't; `intact` is asked
    // after the save and tells whether that thing is still there unchanged.
    struct Case {
        const char* name;
        std::function<bool()> make;
        std::function<bool()> intact;
    };
    // The FIFO has no writer, so a plain blocking open for reading would hang the test. The last
    // two cases target the comparison: one changed byte at offset 100 keeps the length at 4000,
    // and one extra byte gives 4001 with the first 4000 equal, which a comparison ending with the
    // found file's bytes would accept.
    const Case cases[] = {
        {"a link to a copy", [&] { return QFile::link(copy, taken); },
         [&] { return QFileInfo(taken).symLinkTarget() == copy; }},
        {"a FIFO", [&] { return ::mkfifo(QFile::encodeName(taken).constData(), 0600) == 0; },
         [&] { return QFileInfo(taken).exists() && !QFileInfo(taken).isFile() && !QFileInfo(taken).isDir(); }},
        {"a folder", [&] { return QDir().mkdir(taken); }, [&] { return QFileInfo(taken).isDir(); }},
        {"other bytes", [&] { return writeTaken(QByteArray(found).replace(100, 1, "?")); },
         [&] { QFile f(taken); return f.open(QIODevice::ReadOnly) && f.readAll() == QByteArray(found).replace(100, 1, "?"); }},
        {"the found bytes and one more", [&] { return writeTaken(found + "!"); },
         [&] { QFile f(taken); return f.open(QIODevice::ReadOnly) && f.readAll() == found + "!"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // On the first pass the folder doesn't exist yet, which removeRecursively counts as
        // success.
        QDir(outputDir).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(outputDir));
        ASSERT_TRUE(c.make());
        const RecoverySummary summary = RecoveryService().recoverFiles({item}, outputDir, {}, {});
        ASSERT_EQ(summary.success, 1);
        const QVariantMap result = summary.items.first().toMap();
        // The message for a newly written file, not the one for a file already present, so the
        // thing under the taken name wasn't accepted as the earlier save.
        EXPECT_EQ(result.value(QStringLiteral("message")).toString(), QStringLiteral("已保存"));
        EXPECT_EQ(result.value(QStringLiteral("path")).toString(), QDir(outputDir).absoluteFilePath(QStringLiteral("photo_1.jpg")));
        EXPECT_EQ(readOutput(QStringLiteral("photo_1.jpg")), found);
        EXPECT_TRUE(c.intact());
    }
}

TEST_F(SourceImage, ANameTakenWhileTheFileIsWrittenIsNotReplaced)
{
    ASSERT_TRUE(QDir().mkpath(outputDir));
    const QString taken = QDir(outputDir).filePath(QStringLiteral("photo.jpg"));
    // The second ask comes while the file is being copied under its
    // temporary name; another writer takes the name then.
    int asks = 0;
    const RecoverySummary summary =
        RecoveryService().recoverFiles({addFile(QStringLiteral("photo.jpg"), 4, 1, 300)}, outputDir, {}, [&] {
            if (++asks == 2) {
                QFile other(taken);
                // NewOnly fails if the name exists, so this also shows that photo.jpg isn't there
                // while the copy is running. It is an EXPECT because ASSERT needs a function
                // returning void, and this callback returns bool.
                EXPECT_TRUE(other.open(QIODevice::WriteOnly | QIODevice::NewOnly));
                other.write("other writer");
            }
            return false;
        });
    ASSERT_EQ(summary.success, 1);
    // The name was free when the save began and taken by its end, so the final step must not
    // overwrite and has to move on to the next number.
    EXPECT_EQ(summary.items.first().toMap().value(QStringLiteral("path")).toString(),
              QDir(outputDir).absoluteFilePath(QStringLiteral("photo_1.jpg")));
    EXPECT_EQ(readOutput(QStringLiteral("photo.jpg")), QByteArray("other writer"));
    EXPECT_EQ(readOutput(QStringLiteral("photo_1.jpg")), image.mid(4 * 512, 300));
}

TEST_F(SourceImage, NamesTooLongForLinuxAreShortenedKeepingTheExtension)
{
    // 100 CJK characters are a legal name on FAT, exFAT and NTFS but 300
    // bytes of UTF-8, over the 255 bytes one Linux name may have.
    const QString name = QString(100, QChar(0x6587)) + QStringLiteral(".txt");
    const QList<RecoveryFileItem> items{addFile(name, 4, 1, 300), addFile(name, 10, 1, 200)};
    const RecoverySummary summary = RecoveryService().recoverFiles(items, outputDir, {}, {});
    ASSERT_EQ(summary.success, 2);
    // Each of these characters takes 3 bytes in UTF-8. 83 of them are 249 bytes, and .txt makes
    // 253; an 84th would give 256, one over the limit.
    const QString first = QString(83, QChar(0x6587)) + QStringLiteral(".txt");
    // The number has to fit as well: 249 bytes plus the 6 of _1.txt is exactly 255. The cut falls
    // between whole characters, never inside one.
    const QString second = QString(83, QChar(0x6587)) + QStringLiteral("_1.txt");
    EXPECT_EQ(summary.items.at(0).toMap().value(QStringLiteral("path")).toString(),
              QDir(outputDir).absoluteFilePath(first));
    EXPECT_EQ(summary.items.at(1).toMap().value(QStringLiteral("path")).toString(),
              QDir(outputDir).absoluteFilePath(second));
    EXPECT_EQ(readOutput(first), image.mid(4 * 512, 300));
    EXPECT_EQ(readOutput(second), image.mid(10 * 512, 200));
}

TEST(OutputPathSafety, Rules)
{
    QTemporaryDir work;
    const QString folder = work.path();
    QFile file(QDir(folder).filePath(QStringLiteral("plain.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    QDir(folder).mkpath(QStringLiteral("images/sub"));

    DeviceItem volume;
    volume.name = QStringLiteral("C:");
    // For a volume, a blank path, a path to a regular file and a folder that doesn't exist are
    // refused; an existing folder is accepted.
    EXPECT_FALSE(RecoveryService::isOutputPathSafe(volume, QStringLiteral("   ")));
    EXPECT_FALSE(RecoveryService::isOutputPathSafe(volume, file.fileName()));
    EXPECT_FALSE(RecoveryService::isOutputPathSafe(volume, QDir(folder).filePath(QStringLiteral("missing"))));
    EXPECT_TRUE(RecoveryService::isOutputPathSafe(volume, folder));

    DeviceItem image;
    image.isImage = true;
    // No disk.img is ever created, so the answers come from its path alone. The folder that would
    // hold the image and anything below it are refused, while the folder above is accepted.
    image.name = QDir(folder).filePath(QStringLiteral("images/disk.img"));
    EXPECT_FALSE(RecoveryService::isOutputPathSafe(image, QDir(folder).filePath(QStringLiteral("images"))));
    EXPECT_FALSE(RecoveryService::isOutputPathSafe(image, QDir(folder).filePath(QStringLiteral("images/sub"))));
    EXPECT_TRUE(RecoveryService::isOutputPathSafe(image, folder));
    // Makes a second folder that differs from images only in case. A comparison that ignores case
    // would refuse it.
    QDir(folder).mkpath(QStringLiteral("Images"));
    EXPECT_TRUE(RecoveryService::isOutputPathSafe(image, QDir(folder).filePath(QStringLiteral("Images"))))
        << "paths are case-sensitive here";
}

TEST(OutputNames, UniqueAndClean)
{
    QTemporaryDir work;
    const QString dir = work.path();
    // Takes a name so that the next call has to go on to the following one. A failing ASSERT in a
    // lambda leaves only the lambda, not the test.
    auto touch = [&](const QString& name) {
        QFile f(QDir(dir).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    };
    EXPECT_EQ(RecoveryService::uniqueOutputPath(dir, QStringLiteral("report.pdf")), QDir(dir).filePath("report.pdf"));
    touch(QStringLiteral("report.pdf"));
    EXPECT_EQ(RecoveryService::uniqueOutputPath(dir, QStringLiteral("report.pdf")), QDir(dir).filePath("report_1.pdf"));
    touch(QStringLiteral("report_1.pdf"));
    EXPECT_EQ(RecoveryService::uniqueOutputPath(dir, QStringLiteral("report.pdf")), QDir(dir).filePath("report_2.pdf"));
    touch(QStringLiteral("README"));
    // Without an extension the number goes at the end. With several dots it goes before the last
    // one, so archive.tar.gz becomes archive.tar_1.gz.
    EXPECT_EQ(RecoveryService::uniqueOutputPath(dir, QStringLiteral("README")), QDir(dir).filePath("README_1"));
    touch(QStringLiteral("archive.tar.gz"));
    EXPECT_EQ(RecoveryService::uniqueOutputPath(dir, QStringLiteral("archive.tar.gz")),
              QDir(dir).filePath("archive.tar_1.gz"));

    EXPECT_EQ(RecoveryService::cleanFileName(QStringLiteral("   ")), QStringLiteral("未命名文件"));
    EXPECT_EQ(RecoveryService::cleanFileName(QStringLiteral("a:b?c")), QStringLiteral("a_b_c"));
    // Each slash becomes an underscore, so the result is a single name that can't lead out of the
    // folder. The dots can stay here, but a name that is just two dots would still mean the parent
    // folder, so there they are replaced as well.
    EXPECT_EQ(RecoveryService::cleanFileName(QStringLiteral("../../etc/passwd")), QStringLiteral(".._.._etc_passwd"));
    EXPECT_EQ(RecoveryService::cleanFileName(QStringLiteral("..")), QStringLiteral("__"));
    // Control characters, 0x01 and 0x7F here, are replaced one for one rather than dropped.
    EXPECT_EQ(RecoveryService::cleanFileName(QString::fromUtf16(u"a\u0001b\u007f")), QStringLiteral("a_b_"));
}

} // namespace
