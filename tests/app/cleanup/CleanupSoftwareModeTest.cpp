/*
 * Drives the software mode of SystemCleanupController from listing to removal and checks the rows,
 * icons, texts and signals that come out. A test first writes Uninstall entries with registerApp()
 * or app(), or replaces scripts in the bin folder under m_files, and then gets its controller from
 * make(). That folder leads PATH, so programs and bare icon names put there are found before the
 * system's. Long work is started through finished(), after which rowOf() picks a row by its id.
 * Scripts leave files behind that tell the test an uninstaller is running or which arguments a
 * tool was given.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QUrl>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/CleanupControllerHome.h"

namespace ovk {
namespace {

using cleanup_controller_test::ControllerHome;
using cleanup_controller_test::waitFor;

// Starts with a backslash and names no hive, because registerApp() puts HKLM or HKCU in front of
// it. The 32-bit key below is complete and is passed as keyFolder, which skips that choice.
const char* const kUninstallKey = "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const char* const kUninstallKey32 = "HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// Gives true for a program that started, ended by itself in time and returned 0. A program that
// can't be started also gives false, since waitForFinished() fails then, so a missing tool shows
// up as a failed assertion in the caller.
bool run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(vemtra_test::kPatienceMs) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// Keeps the files of one test below home() and owns the change to PATH. Entries and scripts have
// to be in place before the controller lists the software, as the tests check the list that the
// refresh produces.
class CleanupSoftwareMode : public ControllerHome {
protected:
    void SetUp() override
    {
        ControllerHome::SetUp();
#ifndef VEMTRA_CLEANUP_CLI
        GTEST_SKIP() << "needs cleanup-cli, which only builds with the benchmark programs";
#endif
        // The environment belongs to the whole process, so the old value is kept here as raw bytes
        // for TearDown() to put back. Otherwise later tests would search a folder of this one.
        m_savedPath = qgetenv("PATH");
        m_files = home() + "/files";
        // script() creates a file but no folders, so bin has to exist before the dpkg-query script
        // is written into it.
        QDir().mkpath(m_files + "/bin");
        // A bare icon name is found in the PATH folders.
        qputenv("PATH", (m_files + "/bin:" + QString::fromLocal8Bit(m_savedPath)).toLocal8Bit());
        // The package database is a stand-in's, empty unless a test fills it.
        script("bin/dpkg-query", "exit 0\n");
    }

    void TearDown() override
    {
        qputenv("PATH", m_savedPath);
        ControllerHome::TearDown();
    }

    // One Uninstall entry, registered with cleanup-cli in the hive the
    // controller's backend reads. A superuser only runs uninstallers of the
    // machine's entries.
    void registerApp(const QString& id, const QList<std::pair<QString, QString>>& strings, int sizeKb = 0,
                     const QString& keyFolder = QString())
    {
        // With id "png" and an ordinary user the key becomes HKCU, then kUninstallKey, then "png";
        // for user id 0 it starts with HKLM. A given keyFolder is used as it stands, whoever runs
        // the test.
        const QString key = (keyFolder.isEmpty() ? QString::fromLatin1(::geteuid() == 0 ? "HKLM" : "HKCU") +
                                                       QLatin1String(kUninstallKey)
                                                 : keyFolder) +
                            id;
        const QString hive = home() + "/.config/Vemtra/registry";
        // cleanup-cli reads its arguments with escapes: "\\" for a backslash.
        const QString escapedKey = QString(key).replace(QLatin1String("\\"), QLatin1String("\\\\"));
        // One cleanup-cli run writes one value, so an entry grows value by value. A failed
        // ASSERT_TRUE returns from this helper and not from the test that called it.
        for (const auto& [name, value] : strings)
            ASSERT_TRUE(run(VEMTRA_CLEANUP_CLI, {"reg", "--hive-dir", hive, "set", escapedKey, name, "sz", value}));
        // A size of 0 writes no EstimatedSize at all, and the row then counts as one of unknown
        // size. The number is in kilobytes: 100 here is expected back as 102400 bytes in the row.
        if (sizeKb)
            ASSERT_TRUE(run(VEMTRA_CLEANUP_CLI,
                            {"reg", "--hive-dir", hive, "set", escapedKey, "EstimatedSize", "dword", QString::number(sizeKb)}));
    }

    void app(const QString& id, const QString& name, const QString& icon, const QString& uninstall, int sizeKb = 0)
    {
        // The install location is a path below home() that no helper here creates, so the entry
        // points at a folder that isn't there.
        QList<std::pair<QString, QString>> strings{{"DisplayName", name},
                                                   {"InstallLocation", home() + "/not-installed/" + id}};
        // An empty icon or uninstall text leaves the value out of the entry instead of storing an
        // empty string.
        if (!icon.isEmpty())
            strings.append({"DisplayIcon", icon});
        if (!uninstall.isEmpty())
            strings.append({"UninstallString", uninstall});
        registerApp(id, strings, sizeKb);
    }

    // Writes a shell script below m_files, replacing one of the same name, and returns its full
    // path for use as an uninstall command. A test can thus exchange the dpkg-query script from
    // SetUp().
    QString script(const QString& name, const QByteArray& body)
    {
        const QString path = m_files + "/" + name;
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("#!/bin/sh\n" + body);
        // Closed before it can be run: Linux refuses to execute a file that is still open for
        // writing.
        file.close();
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    // Returns the first row with this id, or an empty map when there is none, so isEmpty() on the
    // result tells that a row has left the list. Two rows can share an id, as "twice" does below.
    static QVariantMap rowOf(const SystemCleanupController& c, const QString& id)
    {
        for (const QVariant& row : c.installedApps()) {
            if (row.toMap().value("id").toString() == id)
                return row.toMap();
        }
        return {};
    }

    // iconSource is a URL and QImage wants a path, hence the conversion. A row without a picture
    // gives a null image.
    static QImage iconOf(const QVariantMap& row)
    {
        return QImage(QUrl(row.value("iconSource").toString()).toLocalFile());
    }

    QString iconFolder() const
    {
        return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/app-icons");
    }

    QByteArray m_savedPath;
    QString m_files;
};

TEST_F(CleanupSoftwareMode, RowsIconsAndTheCache)
{
    const QString f = m_files;
    ASSERT_TRUE(run("convert", {"-size", "32x32", "xc:red", f + "/red.png"}));
    // Image 0 is 16 by 16 and red, image 1 is 48 by 48 and blue, so both size and colour tell
    // which one was taken.
    ASSERT_TRUE(run("convert", {"-size", "16x16", "xc:red", "-size", "48x48", "xc:blue", f + "/two.ico"}));
    // Far wider than the 64 pixel limit: the scale is 64/4000, which turns the height of 300 into
    // 4.8, and the expected picture is 64 by 4.
    ASSERT_TRUE(run("convert", {"-size", "4000x300", "gradient:red-blue", f + "/wide.png"}));
    ASSERT_TRUE(run("convert", {"-size", "20x10", "xc:green", f + "/small.xpm"}));
    ASSERT_TRUE(run("convert", {"-size", "24x24", "xc:yellow", f + "/bin/vemtra-test-tool.png"}));
    QFile svg(f + "/shape.svg");
    svg.open(QIODevice::WriteOnly);
    svg.write(R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="8"><rect width="16" height="8" fill="#0a0"/></svg>)");
    svg.close();
    QFile text(f + "/notes.txt");
    text.open(QIODevice::WriteOnly);
    text.write("not an image\n");
    text.close();
    // Opening a FIFO for reading waits until someone writes to it, and nobody does here. A listing
    // that opened it like an ordinary file would hang, so the refresh finishing is part of the
    // check.
    ASSERT_EQ(::mkfifo(QFile::encodeName(f + "/fifo.png").constData(), 0600), 0);

    // The names begin with A to L, which makes the first and last row predictable when the list is
    // ordered by name. The ids don't follow that order.
    app("png", "A png", f + "/red.png", "/bin/true", 100);
    // The icon text comes in two spellings, a quoted path with ",0" behind the quotes and, in the
    // next entry, a bare path with ",1". Both must be split into file and index.
    app("ico0", "B ico first", "\"" + f + "/two.ico\",0", "/bin/true");
    app("ico1", "C ico second", f + "/two.ico,1", "/bin/true", 2048);
    app("wide", "D wide", f + "/wide.png", "/bin/true");
    app("svg", "E svg", f + "/shape.svg", "/bin/true");
    app("xpm", "F xpm", f + "/small.xpm", "/bin/true");
    app("bare", "G bare name", "vemtra-test-tool.png", "/bin/true");
    app("missing", "H missing", f + "/gone.png", "/bin/true");
    app("text", "I text", f + "/notes.txt", "/bin/true");
    app("fifo", "J fifo", f + "/fifo.png", "/bin/true");
    // Two border cases for canUninstall: a quiet command alone is enough, while an entry with an
    // icon but no command can't be uninstalled.
    registerApp("quiet", {{"DisplayName", "K quiet only"}, {"QuietUninstallString", "/bin/true --quiet"}});
    registerApp("none", {{"DisplayName", "L nothing"}, {"DisplayIcon", f + "/red.png"}});

    SystemCleanupController& c = make();
    QSignalSpy apps(&c, &SystemCleanupController::appsChanged);
    ASSERT_TRUE(finished([&] { c.refreshApps(); }));
    EXPECT_EQ(c.selectedMode(), SystemCleanupController::Software);
    EXPECT_EQ(c.phase(), QStringLiteral("软件枚举完成"));
    EXPECT_EQ(c.resultKind(), QStringLiteral("apps"));
    ASSERT_EQ(c.installedApps().size(), 12);
    EXPECT_EQ(c.resultItems(), c.installedApps());
    EXPECT_EQ(c.installedApps().first().toMap().value("name").toString(), QStringLiteral("A png"));
    EXPECT_EQ(c.installedApps().last().toMap().value("name").toString(), QStringLiteral("L nothing"));
    EXPECT_EQ(c.installedApps().first().toMap().size(), 18); // the 16 keys of every row, and description and essential
    // Two rows have a size: 100 KB is 102400 bytes and 2048 KB is 2097152, together 2199552. Rows
    // of unknown size add nothing to the total.
    const QString total = SystemCleanupController::formatBytes(102400 + 2048 * 1024);
    EXPECT_EQ(c.reclaimableText(), total);
    EXPECT_EQ(c.targetCountText(), QStringLiteral("12 项"));
    EXPECT_EQ(c.statusMessage(),
              QStringLiteral("共 12 款软件，已知估算体积 %1。点击列标题排序；卸载前会说明将如何移除并请你确认。").arg(total));
    EXPECT_GE(apps.count(), 1);

    const QVariantMap png = rowOf(c, "png");
    EXPECT_EQ(png.value("estimatedSize").toULongLong(), 102400u);
    EXPECT_TRUE(png.value("sizeKnown").toBool());
    EXPECT_EQ(png.value("sizeText").toString(), QStringLiteral("100.00 KB"));
    EXPECT_TRUE(png.value("canUninstall").toBool());
    EXPECT_EQ(rowOf(c, "wide").value("sizeText").toString(), QStringLiteral("未知"));
    EXPECT_FALSE(rowOf(c, "wide").value("sizeKnown").toBool());
    EXPECT_TRUE(rowOf(c, "quiet").value("canUninstall").toBool());
    EXPECT_FALSE(rowOf(c, "none").value("canUninstall").toBool());

    // Every picture fits 64 by 64 and keeps its shape; the index picks an
    // image of a multi-image file.
    const struct {
        const char* id;
        QSize size;
    } icons[] = {{"png", {32, 32}}, {"ico0", {16, 16}}, {"ico1", {48, 48}}, {"wide", {64, 4}},
                 {"svg", {64, 32}}, {"xpm", {20, 10}},  {"bare", {24, 24}}, {"none", {32, 32}}};
    QStringList cached;
    // The drawing of 16 by 8 is enlarged to 64 by 32, whereas small pixel images such as the 20 by
    // 10 one keep their size.
    for (const auto& icon : icons) {
        const QVariantMap row = rowOf(c, icon.id);
        const QString file = QUrl(row.value("iconSource").toString()).toLocalFile();
        // The row has to point at a picture in the cache folder, not at the program's own icon
        // file.
        EXPECT_EQ(QFileInfo(file).absolutePath(), iconFolder()) << icon.id;
        EXPECT_EQ(iconOf(row).size(), icon.size) << icon.id;
        EXPECT_TRUE(run("pngcheck", {"-q", file})) << icon.id;
        cached.append(file);
    }
    EXPECT_EQ(rowOf(c, "ico1").value("iconIndex").toInt(), 1);
    EXPECT_EQ(iconOf(rowOf(c, "ico1")).pixelColor(10, 10), QColor(Qt::blue));
    // Four ways to have no picture: the file is absent, isn't an image, is a FIFO, or the entry
    // names no icon.
    for (const char* id : {"missing", "text", "fifo", "quiet"})
        EXPECT_TRUE(rowOf(c, id).value("iconSource").toString().isEmpty()) << id;
    // Icons that could not be read leave no file behind. "png" and "none" name the same red.png
    // and still count as two, so rows with a common source don't share a cached file.
    EXPECT_EQ(QDir(iconFolder()).entryList(QDir::Files).size(), cached.size());

    // The second listing reads the cache and writes nothing.
    const QDateTime old = QDateTime::fromSecsSinceEpoch(1500000000);
    // A fixed time far in the past makes a rewrite visible, since writing a file again would give
    // it the current time.
    for (const QString& file : cached) {
        QFile f(file);
        // Setting the time needs an open file. ReadWrite keeps the content, whereas WriteOnly
        // would empty the cached picture.
        f.open(QIODevice::ReadWrite);
        f.setFileTime(old, QFileDevice::FileModificationTime);
    }
    // Kept as a copy so that the rows of the second listing, including their icon paths, can be
    // compared with it.
    const QVariantList first = c.installedApps();
    ASSERT_TRUE(finished([&] { c.analyze(); }));
    EXPECT_EQ(c.installedApps(), first);
    for (const QString& file : cached)
        EXPECT_EQ(QFileInfo(file).lastModified(), old) << file.toStdString();
}

TEST_F(CleanupSoftwareMode, UninstallersThatSucceedFailAreMissingOrHang)
{
    const QString started = m_files + "/started";
    app("ok", "Good", QString(), "/bin/true", 10);
    app("twice", "Twice", QString(), "/bin/true", 20);
    // The same id once more under the 32-bit machine key, without a size. That makes six rows out
    // of five ids.
    registerApp("twice", {{"DisplayName", "Twice"}, {"UninstallString", "/bin/true"}}, 0, kUninstallKey32);
    app("fails", "Fails", QString(), "/bin/false", 30);
    app("absent", "Absent", QString(), m_files + "/no-such-uninstaller");
    // The marker is touched before the sleep begins, so its existence proves that the script is
    // running. exec puts sleep in place of the shell, so the started process itself is the one
    // that hangs.
    app("hangs", "Hangs", QString(), script("hang.sh", "touch '" + started.toUtf8() + "'\nexec sleep 600\n"));

    SystemCleanupController& c = make();
    ASSERT_TRUE(finished([&] { c.refreshApps(); }));
    ASSERT_EQ(c.installedApps().size(), 6);
    QSignalSpy finishedSpy(&c, &SystemCleanupController::appUninstallFinished);

    // A blank id says so and starts nothing.
    c.uninstallApp(QStringLiteral("   "));
    EXPECT_EQ(c.statusMessage(), QStringLiteral("未选择需要卸载的软件。"));
    EXPECT_EQ(finishedSpy.count(), 0);
    EXPECT_FALSE(c.busy());

    // From another mode: the call switches to the software mode first.
    c.setSelectedMode(0);
    QSignalSpy uninstalling(&c, &SystemCleanupController::uninstallingChanged);
    // The spaces around the id are dropped: the signal below reports "ok".
    ASSERT_TRUE(finished([&] { c.uninstallApp(QStringLiteral(" ok ")); }));
    EXPECT_EQ(c.selectedMode(), SystemCleanupController::Software);
    // One change when the uninstaller starts and one when it ends.
    EXPECT_EQ(uninstalling.count(), 2);
    EXPECT_EQ(c.phase(), QStringLiteral("卸载器已完成"));
    EXPECT_EQ(c.statusMessage(), QStringLiteral("Good 的卸载器已返回，未发现高置信残留项。"));
    ASSERT_EQ(finishedSpy.count(), 1);
    EXPECT_EQ(finishedSpy.last().at(0).toString(), QStringLiteral("ok"));
    EXPECT_TRUE(finishedSpy.last().at(1).toBool());
    EXPECT_TRUE(rowOf(c, "ok").isEmpty());
    EXPECT_EQ(c.installedApps().size(), 5);
    // The 10 KB of "ok" are gone from the total. What stays is 20 from the first "twice" and 30
    // from "fails", as the other rows have no size.
    EXPECT_EQ(c.reclaimableText(), SystemCleanupController::formatBytes((20 + 30) * 1024));

    // A command that returns non-zero and one whose program doesn't exist end in the same text.
    // The third id was never registered, so the lookup fails before there is a command to run.
    const struct {
        const char* id;
        const char* message;
    } failures[] = {
        {"fails", "启动卸载器失败：uninstaller returned non-zero exit code"},
        {"absent", "启动卸载器失败：uninstaller returned non-zero exit code"},
        {"gone-meanwhile", "启动卸载器失败：installed app not found: gone-meanwhile"},
    };
    for (const auto& failure : failures) {
        ASSERT_TRUE(finished([&] { c.uninstallApp(QString::fromLatin1(failure.id)); }));
        EXPECT_EQ(c.phase(), QStringLiteral("卸载未完成")) << failure.id;
        EXPECT_EQ(c.statusMessage(), QString::fromUtf8(failure.message)) << failure.id;
        // The finished signal comes for failures too, with false as its second argument.
        EXPECT_FALSE(finishedSpy.last().at(1).toBool());
        EXPECT_EQ(finishedSpy.last().at(0).toString(), QString::fromLatin1(failure.id));
    }
    EXPECT_EQ(c.installedApps().size(), 5);

    // A hanging uninstaller ends with a cancel; its row stays.
    c.uninstallApp(QStringLiteral("hangs"));
    ASSERT_TRUE(c.uninstalling());
    // Cancelling before the marker exists could stop the work before the script has started, which
    // would be another case than a hanging uninstaller.
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(started); }));
    c.cancel();
    ASSERT_TRUE(waitFor([&] { return !c.busy(); }));
    EXPECT_FALSE(c.uninstalling());
    EXPECT_EQ(c.phase(), QStringLiteral("卸载未完成"));
    EXPECT_FALSE(rowOf(c, "hangs").isEmpty());
    // The spy has counted since the start of the test: one success, three failures and the
    // cancelled run. The blank id added nothing.
    EXPECT_EQ(finishedSpy.count(), 5);

    // Two registrations of one id go together.
    ASSERT_TRUE(finished([&] { c.uninstallApp(QStringLiteral("twice")); }));
    EXPECT_TRUE(rowOf(c, "twice").isEmpty());
    // Five rows less both "twice" rows leaves "fails", "absent" and "hangs".
    EXPECT_EQ(c.installedApps().size(), 3);
    EXPECT_EQ(c.targetCountText(), QStringLiteral("3 项"));
}

// A system package: the dry run's list is shown before the removal, the
// removal runs through the package tool, and what went along leaves the list.
TEST_F(CleanupSoftwareMode, PackageRemovalShowsWhatGoesAlong)
{
    // This file comes into being when apt-get is called without -s, so its absence shows that
    // nothing but a dry run has happened.
    const QByteArray calls = (m_files + "/apt-get.calls").toUtf8();
    // Replaces the script from SetUp() that prints nothing. The fields are separated by real tabs,
    // which C++ puts into the string, and libc-bin is the row marked as required and essential.
    script("bin/dpkg-query", "printf '%s\\n' 'ii \tfoo\tfoo\t1.0\t20\toptional\tno\tAnn\tA foo tool' "
                             "'ii \tfoo-data\tfoo-data\t1.0\t30\toptional\tno\tAnn\tIts data' "
                             "'ii \tlibc-bin\tlibc-bin\t2.36\t3000\trequired\tyes\tGNU\tC library tools'\n");
    // With -s first it prints the two removals and leaves before the recording line. Other calls
    // write their arguments to the file, one on a line.
    script("bin/apt-get", "if [ \"$1\" = -s ]; then printf 'Remv foo-data [1.0]\\nRemv foo [1.0]\\n'; exit 0; fi\n"
                          "printf '%s\\n' \"$@\" > '" + calls + "'\n");
    // Runs the given command directly, so the test asks for no password and needs no extra rights.
    script("bin/pkexec", "exec \"$@\"\n");

    SystemCleanupController& c = make();
    ASSERT_TRUE(finished([&] { c.refreshApps(); }));
    ASSERT_EQ(c.installedApps().size(), 3);
    EXPECT_EQ(rowOf(c, "foo").value("source").toString(), QStringLiteral("debian-package"));
    EXPECT_EQ(rowOf(c, "foo").value("description").toString(), QStringLiteral("A foo tool"));
    EXPECT_TRUE(rowOf(c, "foo").value("canUninstall").toBool());
    EXPECT_FALSE(rowOf(c, "libc-bin").value("canUninstall").toBool());

    ASSERT_TRUE(finished([&] { c.prepareUninstall(QStringLiteral("libc-bin")); }));
    EXPECT_FALSE(c.uninstallPreview().value("canConfirm").toBool());
    EXPECT_FALSE(c.uninstallPreview().value("error").toString().isEmpty());

    ASSERT_TRUE(finished([&] { c.prepareUninstall(QStringLiteral("foo")); }));
    // The dry run prints foo-data first, but the preview is expected to start with foo.
    EXPECT_EQ(c.uninstallPreview().value("removals").toStringList(), QStringList({"foo", "foo-data"}));
    EXPECT_TRUE(c.uninstallPreview().value("canConfirm").toBool());
    EXPECT_FALSE(QFileInfo::exists(QString::fromUtf8(calls)));

    ASSERT_TRUE(finished([&] { c.uninstallApp(QStringLiteral("foo")); }));
    QFile recorded(QString::fromUtf8(calls));
    ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
    // Just the chosen package is named on the command line; foo-data is left to the package tool.
    EXPECT_EQ(recorded.readAll(), QByteArray("remove\n--yes\nfoo\n"));
    EXPECT_TRUE(rowOf(c, "foo").isEmpty());
    // The dpkg-query script still prints all three packages, so a plain new listing would bring
    // foo and foo-data back. Their rows have to go because of the removal itself.
    EXPECT_TRUE(rowOf(c, "foo-data").isEmpty());
    EXPECT_EQ(c.installedApps().size(), 1);
}

} // namespace
} // namespace ovk
