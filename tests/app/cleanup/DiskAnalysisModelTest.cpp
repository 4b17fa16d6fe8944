/*
 * Checks how a tree of disk entries becomes a flat snapshot, how the list and folder models
 * present it, and whether the totals agree with find and du on real folders. makeSnapshot lays the
 * tree out as numbered nodes with a path index, and setSnapshot hands the result to a model. The
 * list model updates later, through the event loop, so a test changes a filter or folder, waits
 * until updating() is false and only then reads rows, summary or error. The folder tree model
 * answers at once and needs no wait.
 */
#include <QAbstractItemModelTester>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "host/support/QtPrinters.h"
#include "support/DiskTreeSupport.h"

#include "app/cleanup/DiskAnalysisModel.h"
#include "app/cleanup/DiskDirectoryModel.h"
#include "sys_cleaning/CommonTypes.h"
#include "sys_cleaning/DiskAnalysisFeature.h"
#include "tests/DuFigures.h"

using ovk::DiskAnalysisModel;
using ovk::DiskDirectoryModel;
using sys_cleaning::DiskEntry;

namespace {

using disk_tree_support::ExpectSameSnapshot;
using disk_tree_support::File;
using disk_tree_support::Folder;

// /r: a.TXT (100), Photos/ {x.jpg 1536, y.jpg 1536}, photos/ {z 0 bytes, no time}, .profile (7)
DiskEntry SampleTree()
{
    // Pre-order numbering gives the indexes that later expectations use: /r is 0, a.TXT 1, Photos
    // 2, its pictures 3 and 4, photos 5, z 6 and .profile 7, so a new entry shifts them. The sizes
    // sum to 100 + 3072 + 0 + 7 = 3179 bytes, the 3.10 KB of the summary.
    return Folder("/r", {File("/r/a.TXT", 100), Folder("/r/Photos", {File("/r/Photos/x.jpg", 1536), File("/r/Photos/y.jpg", 1536)}),
                         Folder("/r/photos", {File("/r/photos/z", 0, 0)}), File("/r/.profile", 7)});
}

// Takes the abstract model, so one helper serves both the file list and the folder tree. Names
// come back in row order, which makes each comparison a check of sorting as well as of content.
QStringList Names(const QAbstractItemModel& model)
{
    QStringList names;
    for (int row = 0; row < model.rowCount(); ++row)
        names << model.data(model.index(row, 0), Qt::UserRole).toMap().value("name").toString();
    return names;
}

// qWaitFor keeps processing events while it polls, which lets a pending run deliver its result; a
// plain sleep would not. On a timeout ASSERT_TRUE leaves only this helper, so the caller still
// goes on to its own checks.
void WaitUntilShown(DiskAnalysisModel& model)
{
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.updating(); }, 120000));
}

// With -a du lists files as well as folders, and -b gives apparent sizes in bytes. That matters
// because files grown with resize_file may occupy far fewer blocks than their length.
std::string DuOutput(const std::filesystem::path& folder)
{
    QProcess du;
    du.start("du", {"-ab", QString::fromStdString(folder.string())});
    EXPECT_TRUE(du.waitForFinished(120000));
    return du.readAllStandardOutput().toStdString();
}

// The files a snapshot counts by their own name (not as a further name).
std::set<std::string> CountedNames(const ovk::DiskSnapshot& snapshot)
{
    std::set<std::string> names;
    for (const ovk::DiskNode& node : snapshot.nodes) {
        // A further name is left out because the file's bytes are already counted under another
        // name.
        if (!node.isDirectory && !node.furtherName)
            names.insert(node.path.toStdString());
    }
    return names;
}

} // namespace

TEST(DiskSnapshot, BytesTextSteps)
{
    const std::pair<quint64, const char*> cases[] = {
        {0, "0 B"}, {1023, "1023 B"}, {1024, "1.00 KB"}, {1536, "1.50 KB"}, {1048575, "1024.00 KB"},
        {1048576, "1.00 MB"}, {1ull << 50, "1024.00 TB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(ovk::bytesText(bytes), QString(text)) << bytes;
}

TEST(DiskSnapshot, PreOrderWithExtensionsAndCaseKeptKeys)
{
    const ovk::DiskSnapshotPtr snapshot = DiskAnalysisModel::makeSnapshot(SampleTree());
    ASSERT_EQ(snapshot->nodes.size(), 8);
    QStringList order;
    for (const ovk::DiskNode& node : snapshot->nodes)
        order << node.name().toString() + "|" + node.extension;
    EXPECT_EQ(order, (QStringList{"r|<none>", "a.TXT|.txt", "Photos|<none>", "x.jpg|.jpg", "y.jpg|.jpg", "photos|<none>",
                                  "z|<none>", ".profile|<none>"}));
    EXPECT_EQ(snapshot->files, (QList<int>{1, 3, 4, 6, 7}));
    // Direct children only: 3, 4 and 6 belong to the two subfolders.
    EXPECT_EQ(snapshot->nodes.at(0).children, (QList<int>{1, 2, 5, 7}));
    EXPECT_TRUE(snapshot->nodes.at(0).hasChildDirectories);
    EXPECT_FALSE(snapshot->nodes.at(2).hasChildDirectories);
    EXPECT_EQ(snapshot->pathIndex.value("/r/Photos"), 2);
    EXPECT_EQ(snapshot->pathIndex.value("/r/photos"), 5);
    // The 0 is what value() returns for a missing key, not a hit on the root, which has index 0
    // too. Other tests pass -1 as the default to tell the two apart.
    EXPECT_EQ(snapshot->pathIndex.value("/r/./Photos/"), 0) << "lookups go through key()";
    EXPECT_EQ(snapshot->pathIndex.value(ovk::key("/r/./Photos/")), 2);

    EXPECT_TRUE(DiskAnalysisModel::makeSnapshot(DiskEntry{})->nodes.isEmpty());
}

TEST(DiskSnapshot, NamesMatchTheBackendsNamesWhereverTheyComeFrom)
{
    // {path, name}: the path's tail, a root named by its whole text, tails
    // after non-UTF-8 bytes, and names that are no part of the path.
    const std::pair<std::string, std::string> cases[] = {
        {"/r/a.TXT", "a.TXT"},     {"/", "/"},          {"/m\xff\xfe/\xe4" "b", "\xe4" "b"}, {"/r/\xc3/\xa9x", "\xa9x"},
        {"/r/n\xc3\xa9", "n\xc3\xa9"}, {"/r/bench", "part"}, {"/r/ab", "b"},            {"/r/x/", "x"},
    };
    for (const auto& [path, name] : cases) {
        DiskEntry entry = File(path, 1);
        // Setting the name afterwards lets it disagree with the path: /r/bench is called part,
        // which no cut of the path could give, and /r/ab is called b, a tail that does not begin
        // after a separator.
        entry.name = name;
        DiskEntry root = Folder("/", {entry});
        root.name = "/";
        const ovk::DiskSnapshotPtr snapshot = DiskAnalysisModel::makeSnapshot(root);
        ASSERT_EQ(snapshot->nodes.size(), 2);
        EXPECT_EQ(snapshot->nodes.at(0).name(), u"/");
        // Invalid bytes become replacement characters and é shrinks from two bytes to one
        // character, so an offset counted in bytes would cut the decoded path at the wrong place.
        // Comparing with the name decoded on its own catches that.
        EXPECT_EQ(snapshot->nodes.at(1).name(), QString::fromStdString(name)) << path;
        EXPECT_EQ(snapshot->nodes.at(1).path, QString::fromStdString(path)) << path;
    }
}

TEST(DiskSnapshot, DeepChainBuildsWithoutRecursion)
{
    constexpr int kDepth = 100000;
    DiskEntry root = Folder("/d", {});
    DiskEntry* tip = &root;
    // Short made-up paths: the chain's real paths would add up to gigabytes.
    for (int i = 0; i < kDepth; ++i) {
        // tip points into its parent's list of children. It stays valid because each folder in the
        // chain gets a single child, so that list never grows again.
        tip->children.push_back(Folder("/d/" + std::to_string(i), {}));
        tip = &tip->children.back();
    }
    tip->children.push_back(File("/d/f", 5));
    const ovk::DiskSnapshotPtr snapshot = DiskAnalysisModel::makeSnapshot(root);
    EXPECT_EQ(snapshot->nodes.size(), kDepth + 2);
    DiskDirectoryModel tree;
    tree.setSnapshot(snapshot);
    // Only the root starts open, so the rows are the root and its one direct subfolder, however
    // deep the chain runs.
    EXPECT_EQ(tree.rowCount(), 2);
    // The form that takes the tree apart frees it level by level, so the
    // input, which would free itself recursively, is left empty.
    const ovk::DiskSnapshotPtr consumed = DiskAnalysisModel::makeSnapshot(std::move(root));
    EXPECT_EQ(consumed->nodes.size(), kDepth + 2);
    EXPECT_EQ(consumed->nodes.back().path, u"/d/f");
    EXPECT_TRUE(root.children.empty());
}

TEST(DiskSnapshot, PathIndexFindsWhatAHashOfKeysFinds)
{
    // Clean paths under clean and unclean roots, "." and ".." names, doubled
    // and trailing separators, keys several nodes share, case twins, bytes
    // that are no UTF-8, and paths that do not extend their parent's.
    for (const std::string rootPath : {"/r", "/r/", "/"}) {
        DiskEntry root = Folder("/r", {File("/r/a", 1), File("/r//b", 1), Folder("/r/./c", {File("/r/./c/d", 1)}),
                                       Folder("/r/c", {File("/r/c/.", 1), File("/r/c/..", 1), File("/r/c/d", 2)}),
                                       File("/r/A", 1), File("/r/\xff\xfe", 1), File("/elsewhere/e", 1),
                                       Folder("/r/f", {File("/r/f/", 1), File("/r/f/g", 1), File("/r/fg/h", 1)})});
        // The children keep their /r paths whatever the root is called, so parent and child join
        // differently in each round: /r/a follows /r after a separator, follows /r/ directly, and
        // is no direct child of / at all.
        root.path = rootPath;
        const ovk::DiskSnapshotPtr snapshot = DiskAnalysisModel::makeSnapshot(root);
        // Taking the tree apart while building gives the same snapshot.
        ExpectSameSnapshot(*snapshot, *DiskAnalysisModel::makeSnapshot(DiskEntry(root)), rootPath);
        // Three threads and pieces of one node; how the work is split must not show in the result.
        ExpectSameSnapshot(*snapshot, *DiskAnalysisModel::makeSnapshot(DiskEntry(root), {3, 1}), rootPath + " by threads");
        // insert() replaces an earlier entry, so in this reference the last node with a key wins.
        // /r/./c/d and /r/c/d share a key, for example, and the index has to return the later
        // node.
        QHash<QString, int> expected;
        for (int index = 0; index < snapshot->nodes.size(); ++index)
            expected.insert(ovk::key(snapshot->nodes.at(index).path), index);
        ASSERT_LT(expected.size(), snapshot->nodes.size()) << "some nodes share a key";
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            EXPECT_EQ(snapshot->pathIndex.value(it.key(), -1), it.value()) << rootPath << " " << it.key().toStdString();
        // These texts are looked up without key(), so an unclean one such as /r/./c must miss in
        // the index just as it does in the hash.
        for (const QString other : {"/r/", "/r/./c", "/R", "/r/c/e", "", "/", "/r"})
            EXPECT_EQ(snapshot->pathIndex.value(other, -1), expected.value(other, -1)) << rootPath << " " << other.toStdString();
        // size() counts nodes and not distinct keys, so nodes that share a key are each included.
        EXPECT_EQ(snapshot->pathIndex.size(), snapshot->nodes.size());
    }
}

TEST(DiskAnalysisModel, ConfigureReadsBoundsAndReportsErrors)
{
    DiskAnalysisModel model;
    // In Fatal mode the tester aborts the run on the first breach of the item model rules, so each
    // update below is checked without further code.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setSnapshot(DiskAnalysisModel::makeSnapshot(SampleTree()));
    WaitUntilShown(model);
    // Bounds are inclusive and scaled by powers of 1024: 1.5 with unit 1 is 1536, which both
    // pictures just meet. Blank text sets no bound. Unit -3 acts as bytes, since 101 drops the
    // 100-byte a.TXT, while unit 9 still acts as a large unit, since 0.0001 bytes would let only z
    // through. With unit 4, 16777216 is 2^24 × 2^40 = 2^64, one more than a 64-bit size can hold.
    const struct {
        QString minimum, maximum;
        int unit;
        QStringList names; // by size, then path
        QString error;
    } cases[] = {
        {"1.5", "", 1, {"x.jpg", "y.jpg"}, ""},
        {" 12 ", "", 0, {"x.jpg", "y.jpg", "a.TXT"}, ""},
        {"-0", "0", 0, {"z"}, ""},
        {"", "0.0001", 9, {"x.jpg", "y.jpg", "a.TXT", ".profile", "z"}, ""},
        {"101", "", -3, {"x.jpg", "y.jpg"}, ""},
        {"1e400", "", 0, {}, "请输入有效的非负文件大小"},
        {"nan", "", 0, {}, "请输入有效的非负文件大小"},
        {"0x10", "", 0, {}, "请输入有效的非负文件大小"},
        {"1,5", "", 0, {}, "请输入有效的非负文件大小"},
        {"-1", "", 0, {}, "请输入有效的非负文件大小"},
        {"", "16777216", 4, {}, "请输入有效的非负文件大小"}, // 2^64 bytes
        {"2", "1", 1, {}, "最小大小不能大于最大大小"},
    };
    for (const auto& c : cases) {
        model.configure(0, c.minimum, c.maximum, c.unit, "", "", "size", false);
        WaitUntilShown(model);
        // A rejected bound has to leave the list empty as well as set the error, and an accepted
        // one has to report an empty error.
        EXPECT_EQ(Names(model), c.names) << c.minimum.toStdString() << " " << c.maximum.toStdString();
        EXPECT_EQ(model.error(), c.error) << c.minimum.toStdString();
    }
}

TEST(DiskAnalysisModel, FiltersSortsAndNavigates)
{
    DiskAnalysisModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setSnapshot(DiskAnalysisModel::makeSnapshot(SampleTree()));
    WaitUntilShown(model);
    EXPECT_EQ(model.summary(), "显示 5 项 · 合计 3.10 KB");

    model.configure(0, "", "", 0, ".JPG", "", "size", true);
    WaitUntilShown(model);
    EXPECT_EQ(Names(model), (QStringList{"x.jpg", "y.jpg"})) << "equal sizes go by ascending path";
    // No file name here contains a slash, so these hits show that the text is matched against the
    // path, with case and outer spaces ignored. Files under both Photos and photos qualify.
    model.configure(2, "", "", 0, "", "  PHOTOS/ ", "name", false);
    WaitUntilShown(model);
    EXPECT_EQ(Names(model), (QStringList{"z", "y.jpg", "x.jpg"}));
    // An unknown sort key falls back to size, which puts the 1536-byte files first and the empty z
    // in row 4.
    model.configure(0, "", "", 0, "", "", "unknown", false);
    WaitUntilShown(model);
    EXPECT_EQ(Names(model).first(), "x.jpg");
    const QVariantMap none = model.data(model.index(4, 0), Qt::UserRole).toMap();
    EXPECT_EQ(none.value("name").toString(), "z");
    EXPECT_EQ(none.value("extension").toString(), "无扩展名");
    EXPECT_EQ(none.value("modifiedText").toString(), "未知");

    // Folder view: the type filter is ignored, and Photos and photos are two folders.
    model.configure(1, "", "", 0, ".jpg", "", "size", false);
    WaitUntilShown(model);
    EXPECT_EQ(Names(model), (QStringList{"Photos", "a.TXT", ".profile", "photos"}));
    // The trailing slash is dropped before the lookup, so currentPath() returns the path as the
    // node has it. The folder view chosen by configure stays in force.
    model.navigate("/r/photos/");
    WaitUntilShown(model);
    EXPECT_EQ(model.currentPath(), "/r/photos");
    EXPECT_EQ(Names(model), QStringList{"z"});
    // The photos folder totals 0 bytes, so the share of z would be 0 / 0; it has to come out as 0
    // and not as NaN. In Photos the share is 1536 of 3072, or 0.5.
    EXPECT_EQ(model.data(model.index(0, 0), Qt::UserRole).toMap().value("ratio").toDouble(), 0.0);
    model.navigate("/r/Photos");
    WaitUntilShown(model);
    EXPECT_EQ(Names(model), (QStringList{"x.jpg", "y.jpg"}));
    EXPECT_DOUBLE_EQ(model.data(model.index(0, 0), Qt::UserRole).toMap().value("ratio").toDouble(), 0.5);

    QSignalSpy state(&model, &DiskAnalysisModel::stateChanged);
    // None of these may start a run: the first path is a file, the second is the folder already
    // open, and the third is not in the snapshot.
    model.navigate("/r/Photos/x.jpg");
    model.navigate("/r/Photos");
    model.navigate("/nowhere");
    EXPECT_EQ(state.count(), 0);
    model.goUp();
    WaitUntilShown(model);
    EXPECT_FALSE(model.canGoUp());
    // Clearing after the wait drops the signals of goUp, so the count below belongs to goRoot
    // alone.
    state.clear();
    model.goRoot();
    EXPECT_GE(state.count(), 1) << "goRoot at the root starts a new run";
    WaitUntilShown(model);
}

TEST(DiskAnalysisModel, NameOrderFoldsCaseAndBreaksTiesByPath)
{
    // Names sharing their first four letters, one of exactly four, one that
    // folds to the same text as another, and letters beyond ASCII.
    std::vector<DiskEntry> files;
    // \xc3\x89 stands apart from the a because a hex escape takes in every hex digit that follows
    // it, and a is one.
    for (const char* name : {"Abcd2", "b", "abcd1", "\xc3\x89" "a", "ABCDE", "abc", "abcd", "ABC", "\xc3\xa9"})
        files.push_back(File(std::string("/s/") + name, 1));
    DiskAnalysisModel model;
    model.setSnapshot(DiskAnalysisModel::makeSnapshot(Folder("/s", files)));
    WaitUntilShown(model);
    // After folding, digits sort before letters, so abcd1 and Abcd2 precede ABCDE. In the
    // descending list ABC still stands before abc: the tie on path is not reversed, so the two
    // lists are no exact mirror images.
    const QStringList ascending = {"ABC", "abc", "abcd", "abcd1", "Abcd2", "ABCDE", "b", "é", "Éa"};
    const QStringList descending = {"Éa", "é", "b", "ABCDE", "Abcd2", "abcd1", "abcd", "ABC", "abc"};
    for (const bool up : {true, false}) {
        model.configure(0, "", "", 0, "", "", "name", up);
        WaitUntilShown(model);
        EXPECT_EQ(Names(model), up ? ascending : descending) << "equal folded names go by ascending path";
    }
}

TEST(DiskAnalysisModel, OnlyTheNewestRunIsShown)
{
    DiskAnalysisModel model;
    model.setSnapshot(DiskAnalysisModel::makeSnapshot(SampleTree()));
    WaitUntilShown(model);
    QList<QStringList> shown;
    // stateChanged also fires while a run is pending, so only the calls that come with a finished
    // list are recorded.
    QObject::connect(&model, &DiskAnalysisModel::stateChanged, [&] {
        if (!model.updating())
            shown << Names(model);
    });
    // There is no wait between the two calls, so the second replaces a run whose result has not
    // been shown yet.
    model.configure(0, "", "", 0, ".txt", "", "size", false);
    model.configure(0, "", "", 0, ".jpg", "", "size", false);
    WaitUntilShown(model);
    // Gives a late result of the .txt run time to arrive; it would add a second entry to shown and
    // fail the comparison.
    QTest::qWait(50);
    EXPECT_EQ(shown, QList<QStringList>{(QStringList{"x.jpg", "y.jpg"})});

    // A null snapshot takes effect at once, so no wait is needed, and the folder tree is emptied
    // along with the list.
    model.setSnapshot({});
    EXPECT_FALSE(model.ready());
    EXPECT_EQ(model.summary(), "选择位置后开始分析");
    EXPECT_EQ(qobject_cast<DiskDirectoryModel*>(model.directoryModel())->rowCount(), 0);
}

TEST(DiskDirectoryModel, TogglesKeepTheOpenStateOfSubfolders)
{
    DiskEntry tree = Folder("/t", {Folder("/t/b", {Folder("/t/b/inner", {File("/t/b/inner/f", 1)})}),
                                   Folder("/t/a", {File("/t/a/f", 1)}), File("/t/file", 3)});
    DiskDirectoryModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setSnapshot(DiskAnalysisModel::makeSnapshot(tree));
    EXPECT_EQ(Names(model), (QStringList{"t", "b", "a"})) << "snapshot order, not by name";
    // Row 1 is b. Opening it puts inner below it and moves a to row 3, where hasChildren is false
    // because a holds only a file and the tree speaks of subfolders.
    model.toggle(1);
    EXPECT_EQ(Names(model), (QStringList{"t", "b", "inner", "a"}));
    EXPECT_FALSE(model.data(model.index(3, 0), Qt::UserRole).toMap().value("hasChildren").toBool());
    model.toggle(0);
    EXPECT_EQ(Names(model), QStringList{"t"});
    model.toggle(0);
    EXPECT_EQ(Names(model), (QStringList{"t", "b", "inner", "a"}));
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    // With four rows, -1 and 4 lie just outside on either side and must not cause a reset.
    model.toggle(-1);
    model.toggle(4);
    EXPECT_EQ(reset.count(), 0);

    model.setSnapshot(DiskAnalysisModel::makeSnapshot(File("/only-a-file", 1)));
    EXPECT_EQ(model.rowCount(), 0);
}

TEST(DiskAnalysisModel, SnapshotOfARealTreeAddsUpAsFindDoes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::filesystem::path root = dir.path().toStdString();
    std::filesystem::create_directories(root / "a/b");
    std::filesystem::create_directories(root / "c");
    for (const auto& [name, size] : {std::pair{"a/one", 4096}, {"a/b/two", 123456}, {"c/three", 1}, {"four", 77}}) {
        std::ofstream(root / name).close();
        std::filesystem::resize_file(root / name, size);
    }
    // The second name of four must add to the file count but not to the bytes, and following the
    // symbolic link would count the files of a again inside c.
    std::filesystem::create_hard_link(root / "four", root / "c/four-link");
    std::filesystem::create_directory_symlink(root / "a", root / "c/to-a");

    sys_cleaning::DiskAnalyzeOptions options;
    options.path = root.string();
    const sys_cleaning::DiskReport report = sys_cleaning::features::DiskAnalysisFeature().Analyze(options, nullptr);
    ASSERT_TRUE(report.result.ok) << report.result.message;
    const ovk::DiskSnapshotPtr snapshot = DiskAnalysisModel::makeSnapshot(report.root);

    auto findSum = [&](const std::filesystem::path& folder, const char* what) {
        QProcess find;
        // The doubled backslash leaves the \n for find itself to expand, giving one size per line.
        // find does not follow symbolic links by default, and it lists a file of two names twice,
        // in the sum and in the count.
        find.start("find", {QString::fromStdString(folder.string()), "-type", what, "-printf", "%s\\n"});
        EXPECT_TRUE(find.waitForFinished(120000));
        quint64 sum = 0, count = 0;
        for (const QByteArray& line : find.readAllStandardOutput().split('\n')) {
            if (!line.isEmpty()) {
                sum += line.toULongLong();
                ++count;
            }
        }
        return std::pair{sum, count};
    };
    for (const char* folder : {"", "a", "a/b", "c"}) {
        // The empty name means the root, which is used as it is because joining an empty path
        // would add a trailing separator.
        const std::filesystem::path path = *folder ? root / folder : root;
        const int index = snapshot->pathIndex.value(ovk::key(QString::fromStdString(path.string())), -1);
        ASSERT_GE(index, 0) << folder;
        const ovk::DiskNode& node = snapshot->nodes.at(index);
        const auto [bytes, files] = findSum(path, "f");
        EXPECT_EQ(node.fileCount, files) << folder;
        // find lists the starting folder too, so one is taken off: 4 - 1 = 3 for the root, namely
        // a, a/b and c.
        EXPECT_EQ(node.directoryCount, findSum(path, "d").second - 1) << folder;
        // A file of two names counts once, as du counts it.
        EXPECT_EQ(node.size, vemtra_test::DuFileBytes(DuOutput(path), path.string(), CountedNames(*snapshot))) << folder;
        // At the root find adds the 77 bytes of four twice and gets 127707, while the node holds
        // 127630.
        EXPECT_LE(node.size, bytes) << folder;
    }
    EXPECT_EQ(snapshot->nodes.at(0).size, vemtra_test::DuFileBytes(DuOutput(root)));
}

// Ten names of one file: the list of files shows each name, the file's size
// once and the nine other names as hard links of no size, so that the list's
// total is du's; a folder's list adds up to the folder's size.
TEST(DiskAnalysisModel, TenNamesOfOneFileCountOnceInTheLists)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::filesystem::path root = dir.path().toStdString();
    std::filesystem::create_directories(root / "a");
    std::filesystem::create_directories(root / "b");
    std::ofstream(root / "a/big.bin").close();
    std::filesystem::resize_file(root / "a/big.bin", 10'000'000);
    // Odd numbers go to a and even ones to b. With big.bin that makes six names in a and four in
    // b, and b/small brings the list to eleven rows.
    for (int i = 1; i < 10; ++i)
        std::filesystem::create_hard_link(root / "a/big.bin", root / (i % 2 ? "a" : "b") / ("name" + std::to_string(i)));
    std::ofstream(root / "b/small").put('s');

    sys_cleaning::DiskAnalyzeOptions options;
    options.path = root.string();
    sys_cleaning::DiskReport report = sys_cleaning::features::DiskAnalysisFeature().Analyze(options, nullptr);
    ASSERT_TRUE(report.result.ok) << report.result.message;
    DiskAnalysisModel model;
    model.setSnapshot(DiskAnalysisModel::makeSnapshot(std::move(report.root)));
    // No wait is needed after setSnapshot, since only the newest run is shown and one wait covers
    // both calls.
    model.configure(0, "", "", 0, "", "", "size", false);
    WaitUntilShown(model);
    ASSERT_EQ(model.rowCount(), 11);
    int hardLinks = 0;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QVariantMap map = model.data(model.index(row), DiskAnalysisModel::ModelDataRole).toMap();
        if (!map.value("furtherName").toBool())
            continue;
        ++hardLinks;
        EXPECT_EQ(map.value("size").toULongLong(), 0u);
        EXPECT_EQ(map.value("sizeText").toString(), QStringLiteral("硬链接"));
    }
    EXPECT_EQ(hardLinks, 9);
    // Descending size puts the one name that carries the bytes in row 0; the test does not depend
    // on which of the ten names that is.
    const QVariantMap largest = model.data(model.index(0), DiskAnalysisModel::ModelDataRole).toMap();
    EXPECT_EQ(largest.value("size").toULongLong(), 10'000'000u);
    EXPECT_FALSE(largest.value("furtherName").toBool());
    const quint64 du = vemtra_test::DuFileBytes(DuOutput(root));
    EXPECT_EQ(du, 10'000'001u);
    EXPECT_TRUE(model.summary().endsWith(ovk::bytesText(du))) << model.summary().toStdString();

    // Only one of the two folders gets the 10,000,000 bytes, so the rows of the other must add up
    // without them.
    for (const char* folder : {"a", "b"}) {
        const QString path = QString::fromStdString((root / folder).string());
        model.configure(1, "", "", 0, "", "", "size", false);
        model.navigate(path);
        WaitUntilShown(model);
        const int index = model.snapshot()->pathIndex.value(ovk::key(path), -1);
        ASSERT_GE(index, 0);
        EXPECT_TRUE(model.summary().endsWith(ovk::bytesText(model.snapshot()->nodes.at(index).size))) << folder;
    }
}

// The type rows come from the analysis; the model filters by its own
// extension of each file. Both follow one rule, so every type lists exactly
// the number of files its row counts, also for names with a leading or
// trailing dot and upper-case letters outside ASCII.
TEST(DiskAnalysisModel, EveryTypeRowListsTheFilesItCounts)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::filesystem::path root = dir.path().toStdString();
    std::filesystem::create_directories(root / "sub.d");
    for (const char* name : {".bashrc", "name.", "other.", ".hidden.TXT", "..x", "a.JPG", "b.jpg", "README", "sub.d/c.txt",
                             "\xc3\xa9.\xc3\x9c", "d.\xc3\x9c", "e.Tar.GZ"})
        std::ofstream(root / name).put('x');
    sys_cleaning::DiskAnalyzeOptions options;
    options.path = root.string();
    const sys_cleaning::DiskReport report = sys_cleaning::features::DiskAnalysisFeature().Analyze(options, nullptr);
    ASSERT_TRUE(report.result.ok) << report.result.message;
    ASSERT_FALSE(report.extensionCounts.empty());

    DiskAnalysisModel model;
    model.setSnapshot(DiskAnalysisModel::makeSnapshot(report.root));
    WaitUntilShown(model);
    uint64_t counted = 0;
    for (const auto& [extension, count] : report.extensionCounts) {
        model.configure(0, "", "", 0, QString::fromStdString(extension), "", "size", false);
        WaitUntilShown(model);
        EXPECT_EQ(uint64_t(model.rowCount()), count) << extension;
        counted += count;
    }
    // Each file falls under one type, so the counts add up to the twelve files written above; the
    // folder sub.d adds nothing despite its dot.
    EXPECT_EQ(counted, 12u);
    EXPECT_EQ(report.extensionCounts.at("<none>"), 2u) << ".bashrc and README; \"..x\" has .x";
    EXPECT_EQ(report.extensionCounts.at("."), 2u);
}
