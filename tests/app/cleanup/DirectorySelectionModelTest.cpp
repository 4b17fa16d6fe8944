/*
 * Checks the folder tree behind the directory picker, a flat list model whose rows carry a depth.
 * toggle() opens or closes a row, a placeholder row stands there while the listing runs, and the
 * subfolders or a message take its place. Tests therefore call WaitForListings() before they read
 * the rows, and Rows() turns the model into text for comparing. Row numbers shift with each opened
 * folder, so the calls in a test depend on the ones before.
 */
#include <QAbstractItemModelTester>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>

#include "host/support/QtPrinters.h"
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/cleanup/DirectorySelectionModel.h"

using ovk::DirectorySelectionModel;

namespace {

// One dash for each level of depth, then the name: "-alpha" is a folder inside a top-level row.
QStringList Rows(const DirectorySelectionModel& model)
{
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QVariantMap map = model.data(model.index(row, 0), Qt::UserRole).toMap();
        rows << QString(map.value("depth").toInt(), '-') + map.value("name").toString();
    }
    return rows;
}

// Keeps the event loop running until no row is marked as loading, because a listing can't report
// its result to a blocked thread. It gives up after two minutes.
void WaitForListings(const DirectorySelectionModel& model)
{
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (int row = 0; row < model.rowCount(); ++row) {
                if (model.data(model.index(row, 0), Qt::UserRole).toMap().value("loading").toBool())
                    return false;
            }
            return true;
        },
        120000));
}

} // namespace

TEST(DirectorySelectionModel, ListsFoldersOnceWithoutLinks)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    for (const char* folder : {"top/gamma", "top/alpha", "top/Beta", "top/.hidden", "top/alpha/deep", "other"})
        QDir(root).mkpath(folder);
    // The first link leads back to its own parent and would make the tree endless if followed; the
    // second leads to a folder outside. Neither may appear as a row.
    std::filesystem::create_directory_symlink((root + "/top").toStdString(), (root + "/top/loop").toStdString());
    std::filesystem::create_directory_symlink((root + "/other").toStdString(), (root + "/top/to-other").toStdString());

    DirectorySelectionModel model;
    // Checks the model's signals and indexes as it changes and aborts the test at the first
    // violation.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    // The first two paths are the same folder once slashes are cleaned up, so one row stays, with
    // the first name. "/Top" doesn't exist but is kept, and the empty path is dropped.
    const QVariantList locations{QVariantMap{{"path", root + "/top/"}, {"name", "Top"}},
                                 QVariantMap{{"path", root + "//top"}, {"name", "Again"}},
                                 QVariantMap{{"path", root + "/Top"}, {"displayName", "Case differs"}},
                                 QVariantMap{{"path", ""}}};
    model.setLocations(locations);
    model.setLocations(locations);
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(Rows(model), (QStringList{"Top", "Case differs"})) << "case is kept: two places";

    model.toggle(0);
    EXPECT_EQ(Rows(model), (QStringList{"Top", "-正在加载…", "Case differs"}));
    model.toggle(0);
    model.toggle(0); // reopened while still listing: no second listing
    WaitForListings(model);
    // Sorted without regard to case: Beta stands between alpha and gamma. Hidden folders are
    // listed, links aren't.
    EXPECT_EQ(Rows(model), (QStringList{"Top", "-.hidden", "-alpha", "-Beta", "-gamma", "Case differs"}));

    model.toggle(5); // the missing folder
    WaitForListings(model);
    EXPECT_EQ(Rows(model).last(), "-目录不存在或已断开");

    // Row 1 is .hidden, so its message appears as row 2, one level deeper.
    model.toggle(1); // a folder without subfolders
    WaitForListings(model);
    EXPECT_EQ(Rows(model).at(2), "--没有可访问的子目录");
    resets.clear();
    model.toggle(2); // a placeholder
    model.toggle(-1);
    model.toggle(model.rowCount());
    EXPECT_EQ(resets.count(), 0);

    // A known folder, even under a closed one, adds nothing; an unknown one
    // becomes a top-level row that stays.
    model.toggle(3); // open alpha, then close it
    WaitForListings(model);
    model.toggle(3);
    resets.clear();
    // alpha/deep became known when alpha was opened and stays known after closing.
    model.ensurePaths({root + "/top/alpha/deep", ""});
    EXPECT_EQ(resets.count(), 0);
    model.ensurePaths({root + "/other/"});
    EXPECT_EQ(Rows(model).last(), "other");
    model.setLocations(locations.mid(0, 1));
    EXPECT_EQ(Rows(model).last(), "other");
}

TEST(DirectorySelectionModel, UnreadableFolderSaysSo)
{
    QTemporaryDir dir;
    const QString locked = dir.path() + "/locked";
    QDir(dir.path()).mkpath("locked/inner");
    // Without any permission bits an ordinary user can't list the folder, but root still can.
    QFile::setPermissions(locked, QFileDevice::Permissions());
    if (geteuid() != 0) {
        EXPECT_EQ(DirectorySelectionModel::listFolder(locked).error, "无法读取此目录");
        return;
    }
    // As root the folder is readable until the read capabilities are gone:
    // drop them in a child process and list there.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        // Version 3 of this interface uses two blocks of 32 bits. Both capabilities dropped below
        // have numbers under 32, so they lie in the first.
        __user_cap_data_struct data[2] = {};
        if (syscall(SYS_capget, &header, data) != 0)
            _exit(3);
        for (int bit : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
            data[0].effective &= ~(1u << bit);
        if (syscall(SYS_capset, &header, data) != 0)
            _exit(3);
        // _exit() ends the child at once, without going on into the remaining tests. 0 means the
        // expected error came, 1 that it didn't, and 3 that the capabilities could not be changed.
        _exit(DirectorySelectionModel::listFolder(locked).error == "无法读取此目录" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3)
        GTEST_SKIP() << "capabilities cannot be dropped here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(DirectorySelectionModel, ManySubfoldersListInNameOrder)
{
    QTemporaryDir dir;
    QDir root(dir.path());
    // Padding to five digits makes name order equal number order, from d00000 to d04999.
    for (int i = 0; i < 5000; ++i)
        root.mkdir(QStringLiteral("d%1").arg(i, 5, 10, QLatin1Char('0')));
    DirectorySelectionModel model;
    model.setLocations({QVariantMap{{"path", dir.path()}}});
    EXPECT_EQ(Rows(model), QStringList{QDir::toNativeSeparators(dir.path())});
    model.toggle(0);
    WaitForListings(model);
    // The 5000 folders and the top row.
    ASSERT_EQ(model.rowCount(), 5001);
    EXPECT_EQ(Rows(model).at(1), "-d00000");
    EXPECT_EQ(Rows(model).last(), "-d04999");
}
