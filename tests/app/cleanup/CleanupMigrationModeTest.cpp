/*
 * Runs folder migrations of the cleanup controller on real files: a plan is checked, the folder is
 * copied and replaced by a link, and a rollback puts the backup back. Snapshots from treeListing
 * taken before and after each stage show whether content, modes and times survived. The receipt
 * file links the stages, as a second controller that loads it stands for a restarted program. A
 * plan must be ready before executeMigration(), and a new controller must load a receipt before
 * rollbackMigration(). Between these steps the tests alter folders and receipts to provoke
 * refusals.
 */
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/common/Translation.h"
#include "support/CleanupControllerHome.h"
#include "support/InLanguage.h"

namespace ovk {
namespace {

using cleanup_controller_test::ControllerHome;

// These are compared whole with statusMessage(), so a wording changed in the controller has to be
// changed here too.
const QString kPickFolders = QStringLiteral("请选择存在的源目录和目标目录。");
const QString kRefused = QStringLiteral("不能迁移磁盘根目录、用户主目录或系统目录。");
const QString kUnreadable = QStringLiteral("无法读取迁移回执。");
const QString kInvalid = QStringLiteral("回执无效或迁移已回滚。");
const QString kLoaded = QStringLiteral("回执已载入。回滚前会重新验证源链接和备份是否仍然匹配。");

// Creates missing parent folders and replaces the content of an existing file. Without permissions
// the mode is left alone, so an existing file keeps its old one. A failed assertion leaves only
// this function, and the calling test goes on.
void writeFile(const QString& path, const QByteArray& bytes, QFile::Permissions permissions = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
    file.close();
    if (permissions)
        QFile::setPermissions(path, permissions);
}

// lstat reads a link itself and not what it points to. A path that can't be read gives 0, which no
// test expects as a mode, so a missing file fails the comparison.
unsigned modeOf(const QString& path)
{
    struct stat info{};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? unsigned(info.st_mode & 07777) : 0u;
}

// Every entry below a folder, as users' tools would compare two trees: the
// relative path, kind, mode, modification time to the nanosecond, size and
// a digest of the content.
QStringList treeListing(const QString& root)
{
    QStringList lines;
    // A std::function, because the lambda has to call itself by name.
    std::function<void(const QString&)> walk = [&](const QString& folder) {
        // Sorting by name gives two equal trees the same line order. Hidden brings in dot files,
        // and System brings in FIFOs, sockets and broken links, so an odd entry left behind shows
        // up.
        const QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                         QDir::NoDotAndDotDot, QDir::Name);
        for (const QString& name : names) {
            const QString path = folder + QLatin1Char('/') + name;
            struct stat info{};
            if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
                continue;
            QString digest;
            // Only regular files are opened. Links and special files get an empty digest, and a
            // FIFO can't block the walk.
            if (S_ISREG(info.st_mode)) {
                QFile file(path);
                file.open(QIODevice::ReadOnly);
                digest = QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
            }
            // Cutting off the root makes listings of different places comparable: with root "/h/a"
            // the file "/h/a/sub/run.sh" is listed as "/sub/run.sh". The mode is octal and
            // includes the kind, so a regular file with mode 0600 shows 100600.
            lines.append(QStringLiteral("%1 %2 %3.%4 %5 %6")
                             .arg(path.mid(root.size()))
                             .arg(info.st_mode, 0, 8)
                             .arg(qint64(info.st_mtim.tv_sec))
                             .arg(qint64(info.st_mtim.tv_nsec))
                             .arg(qint64(S_ISDIR(info.st_mode) ? 0 : info.st_size))
                             .arg(digest));
            // The mode came from lstat, so a link to a folder is listed but not entered, and a
            // link loop can't trap the walk.
            if (S_ISDIR(info.st_mode))
                walk(path);
        }
    };
    // The root itself gets no line, so its own mode and time are not compared. A missing root
    // gives an empty list.
    walk(root);
    return lines;
}

// A program's cache folder: nested folders, modes other than the default,
// an empty file and old times.
void makeCacheTree(const QString& root)
{
    // The sizes are 70000, 0, 5 and 10 bytes. The planned size checked later is their sum, so a
    // change here has to be made there too.
    writeFile(root + "/index.db", QByteArray(70000, 'x'));
    writeFile(root + "/empty", QByteArray());
    writeFile(root + "/sub/deeper/note.txt", "hello", QFile::ReadOwner | QFile::WriteOwner);
    writeFile(root + "/sub/run.sh", "#!/bin/sh\n", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                       QFile::ReadGroup | QFile::ExeGroup);
    // Times are set after all the writing, since a later write would renew them. Only the files
    // get the old time; the folders keep the time of their last change.
    const QDateTime old = QDateTime::fromSecsSinceEpoch(1500000000);
    for (const QString& file : {"/index.db", "/empty", "/sub/deeper/note.txt", "/sub/run.sh"}) {
        QFile f(root + file);
        // Setting a file time needs an open file. ReadWrite keeps the content, where WriteOnly
        // alone would cut the file to nothing.
        f.open(QIODevice::ReadWrite);
        f.setFileTime(old, QFileDevice::FileModificationTime);
    }
}

class CleanupMigrationMode : public ControllerHome {
protected:
    QString receiptFolder() const
    {
        return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/migrations");
    }

    // Chooses the source in the migration mode and checks a plan into target.
    void check(SystemCleanupController& c, const QString& source, const QString& target)
    {
        // The mode and the source have to be set before the plan is requested, because
        // prepareMigration() is given only the target.
        c.setSelectedMode(SystemCleanupController::Migration);
        c.setPathText(source);
        // A refusal must count as finished too, since the refused sources are also checked through
        // this helper.
        ASSERT_TRUE(finished([&] { c.prepareMigration(QUrl::fromLocalFile(target)); }));
    }

    // The receipt JSON the controller writes for a map of these values.
    static QByteArray receiptJson(const QVariantMap& info)
    {
        // Rebuilds the expected text by hand so that layout and key order are compared byte for
        // byte. QVariantMap keeps its keys sorted, which fixes the order. Strings are not escaped,
        // so values must hold no quotes, backslashes or control characters. A map with only
        // ready=false gives an opening brace, the line "ready": false indented by four spaces, and
        // a closing brace with a newline.
        QByteArray json = "{\n";
        QStringList keys = info.keys();
        for (qsizetype i = 0; i < keys.size(); ++i) {
            const QVariant value = info.value(keys[i]);
            json += "    \"" + keys[i].toUtf8() + "\": ";
            if (value.typeId() == QMetaType::QStringList) {
                const QStringList items = value.toStringList();
                json += "[\n";
                // Each item but the last ends in a comma; an empty list gives just the two
                // brackets.
                for (qsizetype k = 0; k < items.size(); ++k)
                    json += "        \"" + items[k].toUtf8() + (k + 1 < items.size() ? "\",\n" : "\"\n");
                json += "    ]";
            } else {
                // Booleans are written as bare words. Anything else that is not a list becomes a
                // quoted string.
                json += value.typeId() == QMetaType::Bool ? QByteArray(value.toBool() ? "true" : "false")
                                                          : "\"" + value.toString().toUtf8() + "\"";
            }
            json += i + 1 < keys.size() ? ",\n" : "\n";
        }
        return json + "}\n";
    }
};

TEST_F(CleanupMigrationMode, RefusedSourcesAndMissingFolders)
{
    SystemCleanupController& c = make();
    const QString target = home() + "/target";
    QDir().mkpath(target);
    QDir().mkpath(home() + "/data/cache");
    // The last two sources or targets that do not exist get the request to pick folders. The final
    // row's target lies inside the source by way of "..", but it is missing, so it gets that same
    // request.
    const struct {
        QString source;
        QString target;
        QString message;
    } cases[] = {
        {"/", target, kRefused},
        {home(), target, kRefused},
        {"/usr", target, kRefused},
        {"/usr/share", target, kRefused},
        {"/etc", target, kRefused},
        {"/var", target, kRefused},
        {"/proc/self", target, kRefused},
        {"/dev", target, kRefused},
        {"/sys/kernel", target, kRefused},
        {"/run", target, kRefused},
        {"/lib", target, kRefused},
        {home() + "/data/cache", home() + "/no-such-target", kPickFolders},
        {home() + "/no-such-source", target, kPickFolders},
        {home() + "/data/cache", home() + "/data/cache/../../data/cache/x", kPickFolders},
    };
    for (const auto& row : cases) {
        // Not every system has all these paths. A missing one would get the message about choosing
        // existing folders instead of the refusal.
        if (!QFileInfo::exists(row.source) && row.message == kRefused)
            continue;
        check(c, row.source, row.target);
        EXPECT_EQ(c.statusMessage(), row.message) << row.source.toStdString();
        EXPECT_TRUE(c.migrationInfo().isEmpty()) << row.source.toStdString();
    }

    // A folder below /var is the user's own business; one with a link inside
    // or a target inside it is refused by the check.
    QDir().mkpath(home() + "/data/linked");
    QFile::link("/etc/hostname", home() + "/data/linked/host");
    check(c, home() + "/data/linked", target);
    EXPECT_EQ(c.phase(), QStringLiteral("计划检查失败"));
    EXPECT_EQ(c.statusMessage(), QStringLiteral("source contains a symbolic link: ") + home() + "/data/linked/host");
    EXPECT_FALSE(c.migrationInfo().value("ready").toBool());
    // This target exists, so it passes the first test for folders and is turned down only by the
    // plan check, hence the phase and not the fixed text.
    QDir().mkpath(home() + "/data/cache/inner");
    check(c, home() + "/data/cache", home() + "/data/cache/inner");
    EXPECT_EQ(c.phase(), QStringLiteral("计划检查失败"));
    // isDir() follows links, so isSymLink() is needed as well to show that the real folder is
    // still there.
    EXPECT_TRUE(QFileInfo(home() + "/data/cache").isDir() && !QFileInfo(home() + "/data/cache").isSymLink());

    // A plan, or a refusal, whose source the page changed afterwards is gone
    // with the choice, and nothing runs until the new source is checked.
    check(c, home() + "/data/cache", target);
    ASSERT_TRUE(c.migrationInfo().value("ready").toBool()) << c.statusMessage().toStdString();
    c.setPathText(home() + "/data/linked");
    EXPECT_TRUE(c.migrationInfo().isEmpty());
    EXPECT_EQ(c.phase(), QStringLiteral("就绪"));
    // The plan was dropped with the old source, so this call must do nothing: busy() is still
    // false right after it, and no copy appears in the target.
    c.executeMigration();
    EXPECT_FALSE(c.busy());
    EXPECT_FALSE(c.migrationInfo().value("ready").toBool());
    EXPECT_FALSE(QFileInfo::exists(target + "/cache"));
}

TEST_F(CleanupMigrationMode, ReceiptAsWrittenAndARollbackAfterARestart)
{
    // The receipt holds resolved paths.
    const QString base = QFileInfo(home()).canonicalFilePath();
    const QString source = base + "/apps/editor-cache";
    const QString target = base + "/big-disk";
    makeCacheTree(source);
    QDir().mkpath(target);
    // Taken before the controller sees the folder. The copy and the restored source are both
    // measured against it.
    const QStringList before = treeListing(source);

    SystemCleanupController& c = make();
    check(c, source, target);
    ASSERT_EQ(c.phase(), QStringLiteral("计划就绪")) << c.statusMessage().toStdString();
    const QVariantMap planned = c.migrationInfo();
    // The controller chooses the end of the backup's name, so the full path is read from the plan.
    const QString backup = planned.value("backup").toString();
    EXPECT_EQ(planned.keys(), (QStringList{"backup", "canRollback", "ready", "size", "source", "target"}));
    EXPECT_TRUE(backup.startsWith(source + ".ovk_backup_"));
    // The size is the sum of file contents, 70015 bytes: the empty file adds nothing and folders
    // are not counted.
    EXPECT_EQ(planned.value("size").toString(), SystemCleanupController::formatBytes(70000 + 5 + 10));

    ASSERT_TRUE(finished([&] { c.executeMigration(); }));
    ASSERT_EQ(c.phase(), QStringLiteral("迁移完成")) << c.statusMessage().toStdString();
    const QVariantMap done = c.migrationInfo();
    const QString receiptPath = done.value("receiptPath").toString();
    EXPECT_TRUE(QRegularExpression("^\\d{8}-\\d{6}-\\d{3}\\.json$").match(QFileInfo(receiptPath).fileName()).hasMatch());
    EXPECT_EQ(QFileInfo(receiptPath).absolutePath(), receiptFolder());
    EXPECT_EQ(modeOf(receiptFolder()), 0700u);
    EXPECT_EQ(modeOf(receiptPath), 0600u);
    QVariantMap written = done;
    // The controller's map names the receipt's path, but the file just written does not contain
    // it, so it is taken out before comparing.
    written.remove("receiptPath");
    QFile receipt(receiptPath);
    ASSERT_TRUE(receipt.open(QIODevice::ReadOnly));
    EXPECT_EQ(receipt.readAll(), receiptJson(written));
    receipt.close();
    EXPECT_EQ(written.keys(), (QStringList{"backup", "canRollback", "copied", "linked", "notes", "ready", "size",
                                           "source", "target", "verified"}));
    // What a rollback checks after a restart: the copy's fingerprint and the
    // backup's device and inode.
    struct stat backupInfo{};
    // Read after the migration, when the backup exists. Its device and inode must match the
    // numbers in the receipt's second note.
    ASSERT_EQ(::lstat(QFile::encodeName(backup).constData(), &backupInfo), 0);
    const QStringList notes = written.value("notes").toStringList();
    // Stops here on a wrong count, as the next checks index into the list.
    ASSERT_EQ(notes.size(), 2) << notes.join(' ').toStdString();
    EXPECT_TRUE(QRegularExpression("^migrated-copy-sha256-tree:[0-9a-f]{64}$").match(notes[0]).hasMatch())
        << notes[0].toStdString();
    EXPECT_EQ(notes[1], QStringLiteral("migration-backup-identity:%1:%2")
                           .arg(quint64(backupInfo.st_dev))
                           .arg(quint64(backupInfo.st_ino)));
    EXPECT_EQ(written.value("copied"), QVariant(true));
    EXPECT_EQ(written.value("verified"), QVariant(true));
    EXPECT_EQ(written.value("source").toString(), source);
    EXPECT_EQ(written.value("target").toString(), target + "/editor-cache");
    // The plan is used up by running it: ready turns false while linked and canRollback turn true.
    EXPECT_EQ(written.value("ready"), QVariant(false));
    EXPECT_EQ(written.value("linked"), QVariant(true));
    EXPECT_EQ(written.value("canRollback"), QVariant(true));
    EXPECT_EQ(QFileInfo(source).symLinkTarget(), target + "/editor-cache");
    // The listing holds modes and times to the nanosecond, so the copy must carry these over along
    // with the bytes.
    EXPECT_EQ(treeListing(target + "/editor-cache"), before);

    // The program restarts: the receipt file is all that is left.
    SystemCleanupController& again = make();
    again.loadMigrationReceipt(QUrl::fromLocalFile(receiptPath));
    EXPECT_EQ(again.statusMessage(), kLoaded);
    EXPECT_EQ(again.migrationInfo().value("canRollback"), QVariant(true));
    EXPECT_EQ(again.migrationInfo().value("receiptPath").toString(), receiptPath);
    ASSERT_TRUE(finished([&] { again.rollbackMigration(); }));
    ASSERT_EQ(again.phase(), QStringLiteral("回滚完成")) << again.statusMessage().toStdString();
    EXPECT_FALSE(QFileInfo(source).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(backup));
    EXPECT_EQ(treeListing(source), before);
    EXPECT_EQ(treeListing(target + "/editor-cache"), before) << "the copy stays";

    // The rollback rewrites the same receipt. The map loaded from disk had gained receiptPath, so
    // this time the path is in the file, next to the two flags turned false.
    QVariantMap rolledBack = written;
    rolledBack.insert("canRollback", false);
    rolledBack.insert("linked", false);
    rolledBack.insert("receiptPath", receiptPath);
    ASSERT_TRUE(receipt.open(QIODevice::ReadOnly));
    EXPECT_EQ(receipt.readAll(), receiptJson(rolledBack));
    receipt.close();
    EXPECT_EQ(modeOf(receiptPath), 0600u);

    // Watches from here on, so only the refused load is counted. A count of 0 shows that it left
    // the current migration info untouched.
    QSignalSpy changed(&again, &SystemCleanupController::migrationChanged);
    again.loadMigrationReceipt(QUrl::fromLocalFile(receiptPath));
    EXPECT_EQ(again.statusMessage(), kInvalid);
    EXPECT_EQ(changed.count(), 0);
    again.rollbackMigration();
    EXPECT_FALSE(again.busy()) << "nothing is left to roll back";
}

// After a restart, the receipt file is all a rollback has to go on; it
// moves back only the migration's own backup. A fresh controller loads the
// receipt and is refused, with the reason and nothing moved, for a receipt
// of an older build (no identity: refused even with the real backup in
// place), a cp -a copy under the backup's name, a link there, other data
// there, and a copy written to since; only the last names newer data, and
// names the copy. With all put back the rollback restores the original.
TEST_F(CleanupMigrationMode, RollbackAfterARestartMovesBackOnlyTheMigrationsOwnBackup)
{
    const QString base = QFileInfo(home()).canonicalFilePath();
    const QString source = base + "/apps/player-cache";
    const QString target = base + "/big-disk";
    const QString copy = target + "/player-cache";
    makeCacheTree(source);
    QDir().mkpath(target);
    const QStringList original = treeListing(source);
    SystemCleanupController& first = make();
    check(first, source, target);
    ASSERT_TRUE(finished([&] { first.executeMigration(); }));
    ASSERT_EQ(first.phase(), QStringLiteral("迁移完成")) << first.statusMessage().toStdString();
    const QString backup = first.migrationInfo().value("backup").toString();
    const QString receiptPath = first.migrationInfo().value("receiptPath").toString();
    QFile file(receiptPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    file.close();
    // Builds a receipt without the notes, which carry the fingerprint and the identity. remove()
    // returns how many keys it dropped, so the assertion also proves that the notes were there.
    QVariantMap older = QJsonDocument::fromJson(written).toVariant().toMap();
    ASSERT_TRUE(older.remove("notes"));
    const QString olderPath = receiptFolder() + "/older-build.json";
    // Only the owner gets access, because a receipt that others may write is refused at loading
    // and would never reach the rollback.
    writeFile(olderPath, QJsonDocument::fromVariant(older).toJson(), QFile::ReadOwner | QFile::WriteOwner);

    const QString aside = base + "/aside";
    const auto run = [](const QString& program, const QStringList& args) {
        ASSERT_EQ(QProcess::execute(program, args), 0) << program.toStdString();
    };
    const QString replaced = QStringLiteral("migration backup was replaced; rollback refused");
    const QString incomplete = QStringLiteral("migration receipt lacks the backup's identity or the copy's "
                                              "fingerprint; rollback refused; to undo by hand, check that ") +
                               backup + " holds the original data, then replace the link " + source + " with it";
    // Each put() runs after the real backup has moved to aside and decides what lies at the
    // backup's path. A cp -a copy has the same content and times but another inode, so it counts
    // as replaced. In the last row the real backup goes back, leaving the changed copy as the only
    // difference.
    const struct {
        const char* name;
        QString receipt;
        std::function<void()> put; // with the real backup moved aside
        QString message;
    } cases[] = {
        {"older build, a cp -a copy", olderPath, [&] { run("cp", {"-a", aside, backup}); }, incomplete},
        {"older build, the real backup", olderPath, [&] { QDir().rename(aside, backup); }, incomplete},
        {"a cp -a copy", receiptPath, [&] { run("cp", {"-a", aside, backup}); }, replaced},
        {"a link to the backup", receiptPath, [&] { QFile::link(aside, backup); },
         QStringLiteral("rollback requires the original migration link and backup")},
        {"other data", receiptPath, [&] { writeFile(backup + "/index.db", "other"); }, replaced},
        {"the copy written to", receiptPath,
         [&] {
             QDir().rename(aside, backup);
             writeFile(copy + "/sub/deeper/note.txt", "newer");
         },
         QStringLiteral("migrated copy changed since the migration; rollback refused; the newer data is at: ") + copy},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // A rename within one file system keeps the inode, so the backup still matches the receipt
        // once it is moved back.
        ASSERT_TRUE(QDir().rename(backup, aside));
        row.put();
        // Both snapshots are taken after put(), so they hold the altered state that the refused
        // rollback must leave as it is.
        const QStringList copyBefore = treeListing(copy);
        const QStringList atBackup = treeListing(backup);
        SystemCleanupController& again = make();
        again.loadMigrationReceipt(QUrl::fromLocalFile(row.receipt));
        // Even the receipt without notes loads normally; the refusal comes only when the rollback
        // looks at the disk.
        ASSERT_EQ(again.statusMessage(), kLoaded);
        ASSERT_TRUE(finished([&] { again.rollbackMigration(); }));
        EXPECT_EQ(again.phase(), QStringLiteral("回滚失败"));
        EXPECT_EQ(again.statusMessage(), row.message);
        // A refusal does not use up the receipt, so the rollback can be tried again once the cause
        // is gone.
        EXPECT_TRUE(again.migrationInfo().value("canRollback").toBool());
        EXPECT_EQ(QFileInfo(source).symLinkTarget(), copy);
        EXPECT_EQ(treeListing(copy), copyBefore);
        EXPECT_EQ(treeListing(backup), atBackup);
        if (QFileInfo::exists(aside)) {
            EXPECT_EQ(treeListing(aside), original) << "the real backup stays where it was put";
            // A link has to be removed as a link: removeRecursively() would go through it and
            // delete the real backup's files.
            if (QFileInfo(backup).isSymLink())
                QFile::remove(backup);
            else
                QDir(backup).removeRecursively();
            ASSERT_TRUE(QDir().rename(aside, backup));
        }
        EXPECT_EQ(treeListing(backup), original);
        // Puts back the bytes and mode that the last row changed. The file's time is now newer
        // than the original, yet the rollback below is expected to work, so the fingerprint must
        // not depend on it.
        writeFile(copy + "/sub/deeper/note.txt", "hello", QFile::ReadOwner | QFile::WriteOwner);
    }

    // All as the migration left it (the copy's note written back with its
    // bytes): the whole receipt rolls back and the original is in place.
    SystemCleanupController& last = make();
    last.loadMigrationReceipt(QUrl::fromLocalFile(receiptPath));
    ASSERT_TRUE(finished([&] { last.rollbackMigration(); }));
    ASSERT_EQ(last.phase(), QStringLiteral("回滚完成")) << last.statusMessage().toStdString();
    EXPECT_FALSE(QFileInfo(source).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(backup));
    EXPECT_EQ(treeListing(source), original);

    // The refusal says what to do in every language, with both paths whole.
    for (const QString code : {"zh_CN", "zh_TW", "ja_JP", "ko_KR", "en_US", "fr_FR", "de_DE", "it_IT", "es_ES"}) {
        const apptest::InLanguage language(code);
        ASSERT_TRUE(language.loaded()) << qPrintable(code);
        const QString text = i18n::message(incomplete);
        // The text passed in is English, so even en_US has to supply a wording of its own to pass.
        EXPECT_NE(text, incomplete) << qPrintable(code);
        // The source's path is also the start of the backup's.
        EXPECT_TRUE(text.contains(backup) && text.count(source) == 2)
            << qPrintable(code) << " " << qPrintable(text);
    }
}

TEST_F(CleanupMigrationMode, ToAnotherFileSystem)
{
    // The folder goes outside the home because a migration to another device can't simply rename
    // files. It is removed with its content when the object goes out of scope.
    QTemporaryDir other(QStringLiteral("/dev/shm/vemtra-migration-XXXXXX"));
    struct stat homeInfo{};
    struct stat otherInfo{};
    // isValid() comes first, as path() is of use only for a folder that was created. Equal device
    // numbers mean one file system, and the case would then prove nothing new.
    if (!other.isValid() || ::stat(QFile::encodeName(home()).constData(), &homeInfo) != 0 ||
        ::stat(QFile::encodeName(other.path()).constData(), &otherInfo) != 0 || homeInfo.st_dev == otherInfo.st_dev)
        GTEST_SKIP() << "no writable file system other than the home's at /dev/shm";
    // The home itself is refused as a source, but a folder in a hidden folder below it is
    // accepted.
    const QString source = home() + "/.config/player";
    makeCacheTree(source);
    const QStringList before = treeListing(source);

    SystemCleanupController& c = make();
    check(c, source, other.path());
    ASSERT_TRUE(finished([&] { c.executeMigration(); }));
    ASSERT_EQ(c.phase(), QStringLiteral("迁移完成")) << c.statusMessage().toStdString();
    EXPECT_EQ(QFileInfo(source).symLinkTarget(), other.path() + "/player");
    EXPECT_EQ(treeListing(other.path() + "/player"), before);
    EXPECT_EQ(treeListing(c.migrationInfo().value("backup").toString()), before);

    // The same controller still holds the finished migration, so no receipt has to be loaded
    // first.
    ASSERT_TRUE(finished([&] { c.rollbackMigration(); }));
    EXPECT_EQ(c.phase(), QStringLiteral("回滚完成")) << c.statusMessage().toStdString();
    EXPECT_EQ(treeListing(source), before);
    EXPECT_FALSE(c.migrationInfo().value("canRollback").toBool());
}

TEST_F(CleanupMigrationMode, ReceiptsThatAreNotLoaded)
{
    SystemCleanupController& c = make();
    const QString folder = home() + "/receipts";
    QDir().mkpath(folder);
    // The folder is closed to others whatever the umask, because a receipt in a folder that others
    // may write is not read and would spoil the good rows.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString src = home() + "/apps/cache";
    // The parameters come as source, then backup, while the text numbers the backup %1 and the
    // source %2. Passing all four to one arg() call fills them in together, so a percent sign in a
    // path is not taken for a placeholder.
    auto receipt = [&](const QString& source, const QString& backup, const QString& target, const char* linked) {
        return QStringLiteral("{\"backup\": \"%1\", \"copied\": true, \"linked\": %4, \"note\": \"kept\", "
                              "\"source\": \"%2\", \"target\": \"%3\", \"verified\": true}")
            .arg(backup, source, target, QString::fromLatin1(linked))
            .toUtf8();
    };
    const QByteArray good = receipt(src, src + ".ovk_backup_1700000000", home() + "/t/cache", "true");
    const QFile::Permissions own = QFile::ReadOwner | QFile::WriteOwner;
    const QFile::Permissions shared = own | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
    // Spaces after the closing brace leave the JSON valid, so only the length decides: 1048576
    // bytes still load and 1048577 do not. The size must not be below that of the good receipt.
    auto padded = [&](qsizetype size) { return good + QByteArray(size - good.size(), ' '); };

    // Size and permissions fail as unreadable, before the content matters; the other bad rows are
    // read and then found invalid. These include relative paths, a backup in another folder than
    // the source, and an empty target. For other-case.json, chopped(5) takes off "cache", so the
    // backup is named "Cache.OVK_BACKUP_1" beside the source, which shows that the name is matched
    // by case.
    const struct {
        const char* name;
        QByteArray content;
        QFile::Permissions permissions;
        QString message;
    } cases[] = {
        {"good.json", good, own, kLoaded},
        {"exactly-1MiB.json", padded(1048576), own, kLoaded},
        {"over-1MiB.json", padded(1048577), own, kUnreadable},
        {"others-may-write.json", good, shared, kUnreadable},
        {"not-json.json", "backup=/x", own, kInvalid},
        {"array.json", "[" + good + "]", own, kInvalid},
        {"relative.json", receipt("apps/cache", "apps/cache.ovk_backup_1", "t/cache", "true"), own, kInvalid},
        {"other-parent.json", receipt(src, home() + "/elsewhere/cache.ovk_backup_1", home() + "/t/cache", "true"), own,
         kInvalid},
        {"other-case.json", receipt(src, src.chopped(5) + "Cache.OVK_BACKUP_1", home() + "/t/cache", "true"), own,
         kInvalid},
        {"not-linked.json", receipt(src, src + ".ovk_backup_1", home() + "/t/cache", "false"), own, kInvalid},
        {"no-target.json", receipt(src, src + ".ovk_backup_1", QString(), "true"), own, kInvalid},
    };
    for (const auto& row : cases) {
        const QString path = folder + "/" + row.name;
        writeFile(path, row.content, row.permissions);
        c.loadMigrationReceipt(QUrl::fromLocalFile(path));
        EXPECT_EQ(c.statusMessage(), row.message) << row.name;
    }

    // The loaded map: every key of the file, with the controller's three.
    c.loadMigrationReceipt(QUrl::fromLocalFile(folder + "/good.json"));
    const QVariantMap info = c.migrationInfo();
    EXPECT_EQ(info.value("note").toString(), QStringLiteral("kept"));
    EXPECT_EQ(info.value("ready"), QVariant(false));
    EXPECT_EQ(info.value("canRollback"), QVariant(true));
    EXPECT_EQ(info.value("receiptPath").toString(), folder + "/good.json");

    // A link to a good receipt, a good receipt in a folder others may write,
    // a missing file, a FIFO and a URL of another scheme are not read.
    QFile::link(folder + "/good.json", folder + "/link.json");
    const QString openFolder = home() + "/open";
    writeFile(openFolder + "/good.json", good, own);
    // Each hex digit is one class of user with read, write and execute set, so everyone may write
    // the folder. The receipt inside stays owner-only, which leaves the folder as the sole reason
    // to refuse it.
    QFile::setPermissions(openFolder, QFile::Permissions(0x7777));
    ::mkfifo(QFile::encodeName(folder + "/fifo.json").constData(), 0600);
    // Opening a FIFO for reading normally waits for a writer, so a controller that did not turn it
    // away could hang here.
    for (const QUrl& url : {QUrl::fromLocalFile(folder + "/link.json"), QUrl::fromLocalFile(openFolder + "/good.json"),
                            QUrl::fromLocalFile(folder + "/missing.json"), QUrl::fromLocalFile(folder + "/fifo.json"),
                            QUrl(QStringLiteral("https://example.invalid/good.json"))}) {
        // Loading the good receipt first sets the status back to loaded. Without this, the message
        // of the previous round would satisfy the check.
        c.loadMigrationReceipt(QUrl::fromLocalFile(folder + "/good.json"));
        c.loadMigrationReceipt(url);
        EXPECT_EQ(c.statusMessage(), kUnreadable) << url.toString().toStdString();
        EXPECT_EQ(c.migrationInfo().value("receiptPath").toString(), folder + "/good.json") << "nothing else changes";
    }

    // What the backend finds on disk decides a rollback of a loaded receipt.
    ASSERT_TRUE(finished([&] { c.rollbackMigration(); }));
    EXPECT_EQ(c.phase(), QStringLiteral("回滚失败"));
    EXPECT_TRUE(c.migrationInfo().value("canRollback").toBool());
}

} // namespace
} // namespace ovk
