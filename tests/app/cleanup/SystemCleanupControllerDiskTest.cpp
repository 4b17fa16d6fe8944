/*
 * Runs the cleanup controller's Disk mode over small real trees and compares what it reports with
 * what find and du say about the same folders. A test gets a controller from make(), selects the
 * mode, sets a path and waits in analyzed(), then reads the phase, the rows and the model's
 * snapshot. Two fake analyses, put into m_fakeDisk before make(), give a cancelled and an
 * incomplete report on demand. The last two tests do without the fixture and check which mounts
 * count as volumes and what a volume row holds.
 */
#include <QMap>
#include <QUrl>

#include "app/cleanup/DiskAnalysisModel.h"
#include "app/cleanup/DiskLocations.h"
#include "sys_cleaning/DiskAnalysisFeature.h"
#include "tests/DuFigures.h"
#include "tests/app/cleanup/CleanupModeFixture.h"

namespace ovk::cleanup_test {
namespace {

using Disk = CleanupModeTest;

// Logical bytes of the regular files below every folder of a tree, as du
// counts them: a file of several names once, in the folders that hold the
// name the analysis counted it by; links not followed.
QMap<QString, quint64> duSums(const QString& root, const DiskSnapshot& snapshot)
{
    // Which of two hard-linked names brings the bytes depends on the order of the walk. Taking the
    // counted names from the snapshot itself lets the comparison hold for either order.
    std::set<std::string> counted;
    for (const DiskNode& node : snapshot.nodes) {
        if (!node.isDirectory && !node.furtherName)
            counted.insert(node.path.toStdString());
    }
    QMap<QString, quint64> sums;
    // find lists the root too, so the map also has a total for the whole tree. Paths go to the
    // shell in single quotes and come back split at line ends, so they must hold neither a quote
    // nor a line break.
    const QString folders = shell(QStringLiteral("find '%1' -type d").arg(root));
    for (const QString& folder : folders.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // -b makes du print apparent sizes in bytes rather than disk blocks, and -a adds a line
        // for each file, so that single names can be matched against the counted ones.
        const QString du = shell(QStringLiteral("du -ab '%1'").arg(folder));
        sums.insert(folder, vemtra_test::DuFileBytes(du.toStdString(), folder.toStdString(), counted));
    }
    return sums;
}

TEST_F(Disk, FolderSizesRowsAndTextsMatchFind)
{
    write("tree/a/one.bin", QByteArray(300000, 'a'));
    write("tree/a/b/two.txt", QByteArray(12345, 'b'));
    write("tree/a/b/.hidden", QByteArray(777, 'c'));
    write("tree/c/NoExt", QByteArray(5000, 'd'));
    write("tree/c/d/e/deep.TXT", QByteArray(1, 'e'));
    // The hard link puts the content of one.bin into two folders, and the symbolic link leads from
    // tree/c back to tree/a. Counting both names or following the link would add the 300000 bytes
    // again; the empty folder must still get a node, with size 0.
    shell(QStringLiteral("cd '%1' && ln tree/a/one.bin tree/c/hard.bin && ln -s ../a tree/c/link && mkdir tree/empty")
              .arg(m_home.path()));
    SystemCleanupController& c = make();
    c.setSelectedMode(SystemCleanupController::Disk);
    const QString root = path("tree");
    c.setPathText(root);
    EXPECT_EQ(c.phase(), QStringLiteral("待分析"));
    ASSERT_TRUE(analyzed(c));
    EXPECT_EQ(c.phase(), QStringLiteral("分析完成"));
    EXPECT_EQ(c.progress(), 100);

    const DiskSnapshotPtr snapshot = c.diskAnalysisModel()->snapshot();
    ASSERT_TRUE(snapshot && !snapshot->nodes.isEmpty());
    const QMap<QString, quint64> expected = duSums(root, *snapshot);
    // This pins du's own figure, 318123 bytes with the hard-linked content counted once, so that
    // the loop below does not compare two equally wrong sums.
    EXPECT_EQ(expected.value(root), 300000u + 12345 + 777 + 5000 + 1);
    // Walking du's folders rather than the snapshot's nodes makes a folder that the analysis left
    // out show up as index -1.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const int node = snapshot->pathIndex.value(key(it.key()), -1);
        ASSERT_GE(node, 0) << it.key().toStdString();
        EXPECT_EQ(snapshot->nodes.at(node).size, it.value()) << it.key().toStdString();
    }
    // find counts names, so the hard link adds one and six files are expected, although the sizes
    // count its content once.
    const int files = shell(QStringLiteral("find '%1' -type f | wc -l").arg(root)).trimmed().toInt();
    EXPECT_TRUE(c.statusMessage().startsWith(QStringLiteral("分析完成，共 %1 个文件").arg(files)))
        << c.statusMessage().toStdString();

    // Either hard-linked name may be the one listed, so only the shared ending .bin is checked.
    const QVariantMap top = c.diskTopFiles().value(0).toMap();
    EXPECT_EQ(top.value("size").toULongLong(), 300000u);
    EXPECT_EQ(top.value("name").toString().right(4), QStringLiteral(".bin"));
    EXPECT_EQ(c.resultItems(), c.diskTopFiles());
    EXPECT_EQ(c.diskTopDirectories().value(0).toMap().value("path").toString(), root);
    QStringList types;
    double ratios = 0;
    for (const QVariant& row : c.extensionItems()) {
        types.append(row.toMap().value("name").toString());
        ratios += row.toMap().value("ratio").toDouble();
    }
    // .bin leads with 300000 of the 318123 bytes. The ratios are shares of one whole, hence a sum
    // of 1 within rounding.
    EXPECT_EQ(types.first(), QStringLiteral(".bin"));
    EXPECT_TRUE(types.contains(QStringLiteral(".txt")) && types.contains(QStringLiteral("<none>")));
    EXPECT_NEAR(ratios, 1.0, 1e-9);
}

TEST_F(Disk, LocationsComeBackWithoutARunAndLetterCaseMakesTwo)
{
    // The two folders differ in letter case alone, so this needs a file system that tells Data
    // from data.
    write("Data/big.bin", QByteArray(4096, 'x'));
    write("Data/sub/inner.bin", QByteArray(10, 'y'));
    write("data/small.bin", QByteArray(100, 'z'));
    SystemCleanupController& c = make();
    c.setSelectedMode(SystemCleanupController::Disk);
    const QString upper = path("Data");
    const QString lower = path("data");
    c.setPathText(upper);
    ASSERT_TRUE(analyzed(c));
    // The folder opened in the model is part of what has to come back, so it is moved away from
    // the root before the location changes.
    c.diskAnalysisModel()->navigate(path("Data/sub"));
    const QVariantList upperRows = c.diskTopFiles();
    const DiskSnapshotPtr upperSnapshot = c.diskAnalysisModel()->snapshot();

    // The same folder written another way changes nothing, not even the text.
    c.setPathText(upper + QStringLiteral("/./"));
    EXPECT_EQ(c.selectedPath(), upper);

    c.setPathText(lower);
    EXPECT_EQ(c.phase(), QStringLiteral("待分析"));
    EXPECT_FALSE(c.diskAnalysisModel()->ready());
    ASSERT_TRUE(analyzed(c));
    EXPECT_EQ(c.diskTopFiles().value(0).toMap().value("size").toULongLong(), 100u);
    // Read after both folders have been analysed: if the count stays the same from here on, the
    // rows that come back were remembered and no new analysis was made for them.
    const int runs = m_factories.load();

    c.setPathText(upper);
    EXPECT_EQ(m_factories.load(), runs);
    EXPECT_EQ(c.selectedPath(), upper);
    EXPECT_EQ(c.phase(), QStringLiteral("分析完成"));
    EXPECT_EQ(c.diskTopFiles(), upperRows);
    EXPECT_EQ(c.diskAnalysisModel()->snapshot(), upperSnapshot);
    EXPECT_EQ(c.diskAnalysisModel()->currentPath(), path("Data/sub"));

    c.setPathText(lower);
    EXPECT_EQ(m_factories.load(), runs);
    EXPECT_EQ(c.diskTopFiles().value(0).toMap().value("size").toULongLong(), 100u);
}

TEST_F(Disk, APathIsTakenAsEachModeTakesIt)
{
    // In the mode the controller starts in, an empty text leaves the selected path as it was,
    // while Deep mode below takes it as clearing the path.
    SystemCleanupController& c = make();
    c.setPathText(path("elsewhere"));
    EXPECT_EQ(c.selectedPath(), path("elsewhere"));
    c.setPathText(QString());
    EXPECT_EQ(c.selectedPath(), path("elsewhere"));

    c.setSelectedMode(SystemCleanupController::Deep);
    c.setPathText(path("deep"));
    EXPECT_EQ(c.statusMessage(), QStringLiteral("已选择路径：%1").arg(path("deep")));
    c.setPathText(QString());
    EXPECT_TRUE(c.selectedPath().isEmpty());
    c.setPathText(QString());
    EXPECT_TRUE(c.selectedPath().isEmpty());

    c.setSelectedMode(SystemCleanupController::Duplicate);
    c.setPathText(path("dups"));
    EXPECT_EQ(c.duplicateScanRoots(), QStringList{path("dups")});
    c.setDuplicateScanRoots({path("dups"), path("more")});
    // The text equals the first root already set, yet it must still replace the whole list, so
    // "more" goes.
    c.setPathText(path("dups"));
    EXPECT_EQ(c.duplicateScanRoots(), QStringList{path("dups")});
}

// Eight other locations are kept beside the one shown. When loc10 comes up, loc1 to loc9 would be
// nine, so loc1, shown longest ago, is dropped and later comes back as not analysed.
TEST_F(Disk, TheLeastRecentlyShownOfNineOthersIsForgotten)
{
    SystemCleanupController& c = make();
    c.setSelectedMode(SystemCleanupController::Disk);
    for (int i = 1; i <= 10; ++i) {
        // Each file is as many bytes long as its folder's number, so the size in a row tells which
        // location it came from.
        write(QStringLiteral("loc%1/f.bin").arg(i), QByteArray(i, 'x'));
        c.setPathText(path(QStringLiteral("loc%1").arg(i)));
        ASSERT_TRUE(analyzed(c));
    }
    c.setPathText(path("loc1"));
    EXPECT_EQ(c.phase(), QStringLiteral("待分析"));
    EXPECT_TRUE(c.diskTopFiles().isEmpty());
    EXPECT_FALSE(c.diskAnalysisModel()->ready());
    // Showing loc1 left nine others remembered: loc2, the least recent, went.
    for (int i = 3; i <= 10; ++i) {
        c.setPathText(path(QStringLiteral("loc%1").arg(i)));
        EXPECT_EQ(c.phase(), QStringLiteral("分析完成")) << i;
        EXPECT_EQ(c.diskTopFiles().value(0).toMap().value("size").toInt(), i);
    }
    c.setPathText(path("loc2"));
    EXPECT_EQ(c.phase(), QStringLiteral("待分析"));
}

TEST_F(Disk, MissingPathsAndOtherSchemesFailWithTheBackendsText)
{
    SystemCleanupController& c = make();
    c.setSelectedMode(SystemCleanupController::Disk);
    const QString missing = path("gone");
    c.setPath(QUrl::fromLocalFile(missing));
    EXPECT_EQ(c.selectedPath(), missing);
    // analyzed() holds here although the analysis failed: it tells that the run came to its end,
    // and the phase tells how.
    ASSERT_TRUE(analyzed(c));
    EXPECT_EQ(c.phase(), QStringLiteral("分析失败"));
    EXPECT_TRUE(c.statusMessage().contains(missing)) << c.statusMessage().toStdString();
    EXPECT_TRUE(c.diskTopFiles().isEmpty());
    EXPECT_FALSE(c.diskAnalysisModel()->ready());

    // An address that is not a local file is kept as its full text instead of being cut down to a
    // path, and the refusal comes only from the run.
    c.setPath(QUrl(QStringLiteral("https://example.org/share")));
    EXPECT_EQ(c.selectedPath(), QStringLiteral("https://example.org/share"));
    ASSERT_TRUE(analyzed(c));
    EXPECT_EQ(c.phase(), QStringLiteral("分析失败"));
}

// Reports progress until the controller answers that it is cancelled, then
// returns the part it had: a root with one file.
class CancelledDisk : public sys_cleaning::IDiskAnalysis {
public:
    sys_cleaning::DiskReport Analyze(const sys_cleaning::DiskAnalyzeOptions& options,
                                     sys_cleaning::IProgress* progress) override
    {
        sys_cleaning::Progress step;
        step.task = sys_cleaning::TaskKind::Disk;
        step.stage = "disk-enumerate";
        // A false from OnProgress is the sign to stop. Until then the loop keeps the controller
        // busy for as long as the test needs, and the short sleep keeps it from spinning; with no
        // progress object it ends at once.
        while (progress && progress->OnProgress(step))
            QThread::msleep(5);
        sys_cleaning::DiskReport report;
        // The result says Cancelled while the report below is still filled in, which is the
        // pairing the controller must show as a partial result. The figures agree with each other:
        // one file of 42 bytes in one folder.
        report.result = sys_cleaning::Result::Error(sys_cleaning::ResultCode::Cancelled, "disk analysis cancelled");
        report.root.path = options.path;
        report.root.name = "part";
        report.root.isDirectory = true;
        report.root.included = true;
        report.root.size = 42;
        report.root.fileCount = 1;
        sys_cleaning::DiskEntry file;
        file.path = options.path + "/seen.bin";
        file.name = "seen.bin";
        file.size = 42;
        file.fileCount = 1;
        file.included = true;
        report.root.children.push_back(file);
        report.topFiles.push_back({file.path, 42, 0});
        report.fileCount = 1;
        report.directoryCount = 1;
        report.totalBytes = 42;
        return report;
    }
};

TEST_F(Disk, ACancelShowsThePartialTree)
{
    // The fake has to be in place before make(), and path("anywhere") need not exist because the
    // fake touches no disk.
    m_fakeDisk = [] { return std::make_unique<CancelledDisk>(); };
    SystemCleanupController& c = make();
    c.setSelectedMode(SystemCleanupController::Disk);
    c.setPathText(path("anywhere"));
    // analyze() is called directly, since waiting for the end here would hang: this fake ends only
    // after cancel().
    c.analyze();
    ASSERT_TRUE(c.busy());
    // While a run is going, a new path is ignored, so the partial rows still belong to the path
    // that is shown.
    c.setPathText(path("elsewhere"));
    EXPECT_EQ(c.selectedPath(), path("anywhere"));
    c.cancel();
    ASSERT_TRUE(finished(c));
    EXPECT_EQ(c.phase(), QStringLiteral("分析已取消（部分结果）"));
    EXPECT_TRUE(c.statusMessage().startsWith(QStringLiteral("已取消，仅显示已分析部分"))) << c.statusMessage().toStdString();
    EXPECT_TRUE(c.diskAnalysisModel()->ready());
    EXPECT_EQ(c.diskTopFiles().size(), 1);
}

// A walk that could not read some folders: what it measured is shown, and
// the words say the sizes fall short of the tree.
class IncompleteDisk : public sys_cleaning::IDiskAnalysis {
public:
    sys_cleaning::DiskReport Analyze(const sys_cleaning::DiskAnalyzeOptions& options, sys_cleaning::IProgress*) override
    {
        sys_cleaning::DiskReport report;
        report.result = sys_cleaning::Result::Error(sys_cleaning::ResultCode::DiskAnalysisIncomplete,
                                                    "disk analysis incomplete: 1 folders not read in full");
        report.root.path = options.path;
        report.root.name = "tree";
        report.root.isDirectory = true;
        report.root.included = true;
        report.root.size = 42;
        report.root.fileCount = 1;
        report.topFiles.push_back({options.path + "/seen.bin", 42, 0});
        report.fileCount = 1;
        report.directoryCount = 2;
        // One skipped item stands beside the two counted folders, and the message must carry each
        // number separately.
        report.skippedCount = 1;
        report.totalBytes = 42;
        report.warnings.push_back("directory not readable (13): " + options.path + "/closed");
        return report;
    }
};

TEST_F(Disk, FoldersNotReadAreSaidWithWhatWasMeasured)
{
    m_fakeDisk = [] { return std::make_unique<IncompleteDisk>(); };
    SystemCleanupController& c = make();
    c.setSelectedMode(SystemCleanupController::Disk);
    c.setPathText(path("tree"));
    ASSERT_TRUE(analyzed(c));
    EXPECT_EQ(c.phase(), QStringLiteral("分析未完成（部分结果）"));
    EXPECT_EQ(c.statusMessage(), QStringLiteral("有文件夹无法读取，大小只计已读取的部分，共 1 个文件、2 个目录，逻辑大小 42 B；跳过 1 项。"));
    EXPECT_EQ(c.diskTopFiles().size(), 1);
}

TEST(DiskVolumes, BlockDevicesOnlyEachOnce)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString table = dir.filePath("mountinfo");
    QFile file(table);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
               "23 22 0:21 / /proc rw,nosuid - proc proc rw\n"
               "24 22 0:22 / /tmp rw - tmpfs tmpfs rw\n"
               "25 22 8:2 / /boot/efi rw - vfat /dev/sda2 rw\n"
               "26 22 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
               "27 22 0:40 / /var/lib/docker/overlay2/x/merged rw - overlay overlay rw\n"
               "28 22 8:1 /srv /mnt/bound rw - ext4 /dev/sda1 rw\n"
               "29 22 0:45 / /mnt/My\\040Disk rw - btrfs /dev/sdb1 rw\n"
               "30 22 0:45 /sub /mnt/sub rw - btrfs /dev/sdb1 rw\n");
    // Closing writes out the buffered text before the table is read back by its path.
    file.close();
    QStringList mounts;
    // Expected to drop out are the rows whose source is no device file (proc, tmpfs, overlay), the
    // loop device, and the second mounts of 8:1 and 0:45. The btrfs row has major number 0 like
    // proc but a source under /dev, so the number alone cannot decide. The \040 in its mount point
    // must be read as a space.
    for (const auto& mount : diskVolumeMounts(vemtra::platform::readMountTable(table.toStdString())))
        mounts.append(QString::fromStdString(mount.mountPoint));
    EXPECT_EQ(mounts, (QStringList{"/", "/boot/efi", "/mnt/My Disk"}));
}

TEST(DiskVolumes, RowsOfThisMachineKeepTheirKeys)
{
    SystemCleanupController c(nullptr, QString(), QString());
    // The volumes are those of the machine running the test, so only rules that hold for any row
    // are checked; with no volumes the loop passes without a check.
    for (const QVariant& value : c.diskRoots()) {
        const QVariantMap row = value.toMap();
        // The exact count makes an added or dropped key show up here.
        EXPECT_EQ(row.size(), 12);
        EXPECT_EQ(row.value("path"), row.value("rootPath"));
        EXPECT_FALSE(row.value("name").toString().isEmpty());
        EXPECT_LE(row.value("usedBytes").toULongLong(), row.value("totalBytes").toULongLong());
    }
}

} // namespace
} // namespace ovk::cleanup_test
