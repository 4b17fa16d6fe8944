/*
 * Checks the context menu integration from the command line to the files it writes. Pure tables
 * cover which requests are valid and how they are read from arguments; writeRegistration is tried
 * on an INI file, and setEnabled on the current user's registry hive in a temporary home. Enabling
 * also writes KDE service menus and file manager scripts, which the last tests inspect and run
 * with a fake program. A request that passes the check is turned by dispatch into a cleanup,
 * repair or failure signal.
 */
#include "app/host/ShellIntegration.h"
#include "app/host/AutostartEntry.h"
#include "app/host/FileManagerActions.h"
#include "platform/RegistryHive.h"
#include "support/TemporaryHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using ovk::ShellIntegration;
using vemtra::platform::RegistryHive;
using vemtra::platform::RegistryOk;
using vemtra::platform::RegistryRoot;
using vemtra::platform::RegistryValue;

namespace {

// The verb keys are spelled with slashes, as QSettings wants them; hiveKey() turns them into
// registry paths. The Background keys have no selected item, and the tests expect no
// MultiSelectModel under them.
const QStringList kVerbKeys{
    "Directory/Background/shell/Vemtra.Cleanup", "Directory/Background/shell/Vemtra.Repair",
    "Directory/shell/Vemtra.Cleanup", "Drive/shell/Vemtra.Cleanup", "*/shell/Vemtra.Repair"};

// For example, "Drive/shell/Vemtra.Cleanup" becomes "Software\Classes\Drive\shell\Vemtra.Cleanup".
QString hiveKey(const QString& verbKey)
{
    return QStringLiteral("Software\\Classes\\") + QString(verbKey).replace('/', '\\');
}

// An empty name reads the key's default value. Any failed read gives "<missing>", which keeps an
// absent value apart from one that is present but empty.
std::string hiveString(const RegistryHive& hive, const QString& key, const std::string& name)
{
    RegistryValue value;
    if (hive.getValue(key.toStdString(), name, value) != RegistryOk)
        return "<missing>";
    return value.data;
}

// Creates an empty regular file and sets no execute permission, so the registration tests that
// accept it rely on the file existing and not on its being runnable. The folder object must
// outlive the path, since it deletes the file with itself.
QString makeExecutable(const QTemporaryDir& dir, const QString& name)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    return path;
}

} // namespace

// A request is one option in exact letter case with exactly the arguments it takes, and a file has
// to be given as an absolute path.
TEST(ShellIntegrationRequest, ValidRequestTable)
{
    // One slash and 32766 letters make 32767 characters, the longest path accepted; the case with
    // one more letter is refused.
    const QString longest = "/" + QString(32766, 'a');
    const struct {
        QStringList request;
        bool valid;
    } cases[] = {
        {{"--system-cleanup"}, true},
        {{"--file-repair"}, true},
        {{"--repair-file", "/home/user/a.jpg"}, true},
        {{"--repair-file", longest}, true},
        {{"--repair-file", longest + "b"}, false},
        {{"--repair-file", "relative/a.jpg"}, false},
        {{"--repair-file", ""}, false},
        {{"--repair-file", QString("/a") + QChar(u'\0') + "b"}, false},
        {{"--repair-file"}, false},
        {{"--system-cleanup", "x"}, false},
        {{"--SYSTEM-CLEANUP"}, false},
        {{"--repair-file", "/a", "/b"}, false},
        {{"--file-repair", "/a"}, false},
        {{}, false},
    };
    // Only 80 characters go into the message, or the long paths would flood the output.
    for (const auto& c : cases)
        EXPECT_EQ(ShellIntegration::validRequest(c.request), c.valid) << c.request.join(' ').left(80).toStdString();
}

// The first recognised option decides the request; unknown options before it are passed over and
// later ones ignored.
TEST(ShellIntegrationRequest, RequestFromArgumentsTable)
{
    const QString cwd = QDir::currentPath();
    // The first argument is the program's name and is not searched, so the last case yields
    // nothing. A relative file is joined to the current folder, and "/x/../y" is reduced to "/y".
    const struct {
        QStringList arguments;
        QStringList request;
    } cases[] = {
        {{"vemtra"}, {}},
        {{"vemtra", "--file-repair", "--system-cleanup"}, {"--file-repair"}},
        {{"vemtra", "--unknown", "--system-cleanup"}, {"--system-cleanup"}},
        {{"vemtra", "--system-cleanup"}, {"--system-cleanup"}},
        {{"vemtra", "--repair-file"}, {}},
        {{"vemtra", "--repair-file", "photo.jpg"}, {"--repair-file", cwd + "/photo.jpg"}},
        {{"vemtra", "--repair-file", "/x/../y/photo.jpg", "--system-cleanup"}, {"--repair-file", "/y/photo.jpg"}},
        // The scan ends at the first recognised option, even when its file fails.
        {{"vemtra", "--repair-file", "/" + QString(40000, 'a'), "--system-cleanup"}, {}},
        {{"--system-cleanup"}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShellIntegration::requestFromArguments(c.arguments), c.request)
            << c.arguments.join(' ').left(80).toStdString();
}

// An INI file stands in for the registry classes, which lets the same store be enabled, rewritten
// for a moved program and cleared.
TEST(ShellIntegrationRegistration, EnableDisableAndMovedExecutableInIniStore)
{
    QTemporaryDir dir;
    const QString exe = makeExecutable(dir, "vemtra");
    QSettings classes(dir.filePath("classes.ini"), QSettings::IniFormat);
    // A leftover value that does not belong under a Background key; enabling must remove it, as
    // the check on MultiSelectModel shows.
    classes.setValue("Directory/Background/shell/Vemtra.Cleanup/MultiSelectModel", "Single");
    // An entry of another program, which has to survive both enabling and disabling.
    classes.setValue("txtfile/shell/open/command/.", "editor");

    ASSERT_TRUE(ShellIntegration::writeRegistration(classes, exe, true));
    for (const QString& key : kVerbKeys) {
        SCOPED_TRACE(key.toStdString());
        EXPECT_EQ(classes.value(key + "/Icon").toString(), "\"" + exe + "\",0");
        EXPECT_EQ(classes.value(key + "/MultiSelectModel").toString(),
                  key.contains("/Background/") ? QString() : QString("Single"));
        // The key "." stands for the default value in the way QSettings names it, here the text
        // shown in the menu.
        EXPECT_FALSE(classes.value(key + "/.").toString().isEmpty());
    }
    EXPECT_EQ(classes.value("Directory/Background/shell/Vemtra.Cleanup/command/.").toString(),
              "\"" + exe + "\" --system-cleanup");
    EXPECT_EQ(classes.value("Directory/Background/shell/Vemtra.Repair/command/.").toString(),
              "\"" + exe + "\" --file-repair");
    // The quotes around %1 keep a clicked file whose name has spaces in one argument.
    EXPECT_EQ(classes.value("*/shell/Vemtra.Repair/command/.").toString(), "\"" + exe + "\" --repair-file \"%1\"");
    EXPECT_EQ(classes.value("*/shell/Vemtra.Repair/.").toString(), QString("使用 Vemtra 修复文件"));

    // Registering again from a new place must replace the old path in every verb, since the old
    // icon and command would point at a program that has moved.
    const QString moved = makeExecutable(dir, "moved-vemtra");
    ASSERT_TRUE(ShellIntegration::writeRegistration(classes, moved, true));
    for (const QString& key : kVerbKeys) {
        EXPECT_EQ(classes.value(key + "/Icon").toString(), "\"" + moved + "\",0");
        EXPECT_TRUE(classes.value(key + "/command/.").toString().startsWith("\"" + moved + "\" "));
    }

    ASSERT_TRUE(ShellIntegration::writeRegistration(classes, moved, false));
    for (const QString& key : kVerbKeys) {
        // Entering the group makes allKeys() list just what lies below this verb, and leaving it
        // keeps the next key from being taken as nested.
        classes.beginGroup(key);
        EXPECT_TRUE(classes.allKeys().isEmpty()) << key.toStdString();
        classes.endGroup();
    }
    EXPECT_EQ(classes.value("txtfile/shell/open/command/.").toString(), "editor");
}

TEST(ShellIntegrationRegistration, UnusableExecutableWritesNothing)
{
    QTemporaryDir dir;
    // The file is created so that its quote is the only reason for refusal; a missing file would
    // be refused anyway.
    makeExecutable(dir, "has\"quote");
    // A relative path, a missing file, a folder and a name with a quote, which would break out of
    // the quoted command.
    for (const QString& exe : {QString("relative/vemtra"), dir.filePath("missing"), dir.path(), dir.filePath("has\"quote")}) {
        QSettings classes(dir.filePath("classes.ini"), QSettings::IniFormat);
        EXPECT_FALSE(ShellIntegration::writeRegistration(classes, exe, true)) << exe.toStdString();
        // The rounds share one file, so a key written by an earlier one would show up here as
        // well.
        EXPECT_TRUE(classes.allKeys().isEmpty()) << exe.toStdString();
    }
}

// Takes the public switch on and off once and checks the hive, the stored setting, the message and
// the signal count.
TEST(ShellIntegrationEnable, VerbsLiveInTheCurrentUserHive)
{
    TemporaryHome home;
    RegistryHive hive(RegistryRoot::CurrentUser);
    // Another program's command, placed first so that its survival can be checked after disabling.
    ASSERT_EQ(hive.setValue("Software\\Classes\\txtfile\\shell\\open\\command", {"", vemtra::platform::RegSz, "editor"}),
              RegistryOk);
    ShellIntegration shell;
    QSignalSpy changed(&shell, &ShellIntegration::changed);

    ASSERT_TRUE(shell.setEnabled(true));
    EXPECT_TRUE(shell.enabled());
    EXPECT_EQ(shell.statusMessage(), QString("右键菜单已启用。"));
    EXPECT_EQ(QSettings().value("ShellIntegration/enabled").toBool(), true);
    // The registered program is the running one, which here is the test program itself.
    const std::string exe = QCoreApplication::applicationFilePath().toStdString();
    for (const QString& key : kVerbKeys) {
        SCOPED_TRACE(key.toStdString());
        EXPECT_EQ(hiveString(hive, hiveKey(key), "Icon"), "\"" + exe + "\",0");
        EXPECT_EQ(hiveString(hive, hiveKey(key), "MultiSelectModel"),
                  key.contains("/Background/") ? std::string("<missing>") : std::string("Single"));
        EXPECT_NE(hiveString(hive, hiveKey(key), ""), "<missing>");
    }
    EXPECT_EQ(hiveString(hive, hiveKey("Drive/shell/Vemtra.Cleanup") + "\\command", ""),
              "\"" + exe + "\" --system-cleanup");
    // Key names carry no letter case in the registry.
    EXPECT_EQ(hiveString(hive, "software\\classes\\DRIVE\\shell\\vemtra.cleanup", "icon"), "\"" + exe + "\",0");

    ASSERT_TRUE(shell.setEnabled(false));
    EXPECT_FALSE(shell.enabled());
    EXPECT_EQ(shell.statusMessage(), QString("右键菜单已移除。"));
    EXPECT_EQ(QSettings().value("ShellIntegration/enabled").toBool(), false);
    // The key itself must be gone; an empty one left behind could still appear in the menu.
    for (const QString& key : kVerbKeys)
        EXPECT_NE(hive.openKey(hiveKey(key).toStdString()), RegistryOk) << key.toStdString();
    EXPECT_EQ(hiveString(hive, "Software\\Classes\\txtfile\\shell\\open\\command", ""), "editor");
    // One signal for each of the two switches. The count is taken before initialize(), so it says
    // nothing about signals sent from there.
    EXPECT_EQ(changed.count(), 2);

    // The stored choice decides the next start.
    shell.initialize();
    EXPECT_FALSE(shell.enabled());
    EXPECT_NE(hive.openKey(hiveKey(kVerbKeys[0]).toStdString()), RegistryOk);
}

// When the store refuses the change, the switch, the saved setting and the visible state must
// still agree on the old value.
TEST(ShellIntegrationEnable, RefusedStoreKeepsStateAndSetting)
{
    TemporaryHome home;
    ShellIntegration shell;
    // Enabling first gives a state of true to preserve, and a hive file for the step below to
    // remove.
    ASSERT_TRUE(shell.setEnabled(true));
    // A folder where the hive file goes: the stand-in cannot replace it.
    const QString hiveFile = QString::fromStdString(RegistryHive(RegistryRoot::CurrentUser).filePath());
    ASSERT_TRUE(QFile::remove(hiveFile));
    // A folder at this path cannot be overwritten by a file, so the next write fails even for
    // root.
    ASSERT_TRUE(QDir().mkpath(hiveFile));

    EXPECT_FALSE(shell.setEnabled(false));
    EXPECT_TRUE(shell.enabled());
    EXPECT_EQ(shell.statusMessage(), QString("右键菜单更新失败，请检查当前用户的注册表权限后重试。"));
    EXPECT_EQ(QSettings().value("ShellIntegration/enabled").toBool(), true);
}

// Sends requests straight to dispatch and counts the three signals that can follow.
TEST(ShellIntegrationDispatch, SignalsForEachShape)
{
    QTemporaryDir dir;
    const QString file = makeExecutable(dir, "broken.jpg");
    ShellIntegration shell;
    QSignalSpy cleanup(&shell, &ShellIntegration::cleanupRequested);
    QSignalSpy repair(&shell, &ShellIntegration::repairRequested);
    QSignalSpy failed(&shell, &ShellIntegration::requestFailed);

    // An empty request and one with a relative path are both invalid; they raise no signal, not
    // even the one for failures.
    shell.dispatch({});
    shell.dispatch({"--repair-file", "relative.jpg"});
    EXPECT_EQ(cleanup.count() + repair.count() + failed.count(), 0);

    shell.dispatch({"--system-cleanup"});
    EXPECT_EQ(cleanup.count(), 1);
    shell.dispatch({"--file-repair"});
    ASSERT_EQ(repair.count(), 1);
    // Repair without a file is announced with an empty address. Taking the signal out also empties
    // the spy, so the next count starts from zero.
    EXPECT_TRUE(repair.takeFirst()[0].toUrl().isEmpty());
    shell.dispatch({"--repair-file", file});
    ASSERT_EQ(repair.count(), 1);
    EXPECT_EQ(repair.takeFirst()[0].toUrl(), QUrl::fromLocalFile(file));

    const QString vanished = dir.filePath("vanished.jpg");
    // A path that is well formed but cannot be opened as a file, because it is missing or is a
    // folder, passes the request check and fails only here.
    for (const QString& path : {vanished, dir.path()}) {
        shell.dispatch({"--repair-file", path});
        ASSERT_EQ(failed.count(), 1);
        EXPECT_EQ(failed.takeFirst()[0].toString(),
                  QString("无法打开待修复文件，文件可能已被移动、删除或无法读取：\n") + path);
    }
    // The spy was emptied above, so zero means that neither failed path raised a repair signal
    // too.
    EXPECT_EQ(repair.count(), 0);
}

namespace {

// desktop-file-validate knows no KDE service menu: these two complaints are
// about the Service type itself, every other one is a fault of ours.
QStringList desktopFileErrors(const QString& file)
{
    QProcess validate;
    validate.start(QString::fromLatin1(DESKTOP_FILE_VALIDATE), {file});
    // The limit is two minutes, and running out of time is recorded as a failure.
    EXPECT_TRUE(validate.waitForFinished(120000));
    QStringList errors;
    for (const QString& line : QString::fromUtf8(validate.readAllStandardOutput() + validate.readAllStandardError())
                                   .split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Both parts must match: the complaint has to be about the Service type and about one of
        // these two keys. The same key rejected for another reason still counts.
        const bool serviceType = line.contains(QLatin1String("but the type is \"Service\""))
                                 && (line.contains(QLatin1String("key \"MimeType\""))
                                     || line.contains(QLatin1String("key \"Actions\"")));
        // Hints and warnings are dropped; only lines that contain "error" are returned.
        if (!serviceType && line.contains(QLatin1String("error")))
            errors << line;
    }
    return errors;
}

// An unreadable file gives an empty string, so a search for text in it fails without a separate
// check.
QString readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// The same switch that fills the registry hive must also write the file manager actions and take
// them away again.
TEST(ShellIntegrationFileManagers, EnablingWritesTheActionsDisablingRemovesThem)
{
    TemporaryHome home;
    ShellIntegration shell;
    const QString dataHome = home.dataHome();
    ASSERT_TRUE(shell.setEnabled(true));
    // The order matters below: the first menu repairs the selected file, the second offers cleanup
    // and repair without one.
    const QStringList menus = ovk::FileManagerActions::serviceMenuPaths(dataHome);
    ASSERT_EQ(menus.size(), 2);
    const QString exec = ovk::AutostartEntry::execValue(QCoreApplication::applicationFilePath());
    // Only %1 is replaced by arg(); %f stays in the text as the field code for the selected file.
    EXPECT_TRUE(readAll(menus[0]).contains(QStringLiteral("Exec=%1 --repair-file %f\n").arg(exec)));
    EXPECT_TRUE(readAll(menus[1]).contains(QStringLiteral("Exec=%1 --system-cleanup\n").arg(exec)));
    EXPECT_TRUE(readAll(menus[1]).contains(QStringLiteral("Exec=%1 --file-repair\n").arg(exec)));
    const QDir scripts(ovk::FileManagerActions::scriptFolder(dataHome));
    EXPECT_EQ(scripts.entryList(QDir::Files).size(), 2);
    // A script of the user's own beside ours is left alone.
    QFile own(scripts.filePath(QStringLiteral("mine")));
    ASSERT_TRUE(own.open(QIODevice::WriteOnly));
    own.write("#!/bin/sh\necho mine\n");
    own.close();

    ASSERT_TRUE(shell.setEnabled(false));
    for (const QString& menu : menus)
        EXPECT_FALSE(QFileInfo::exists(menu)) << qPrintable(menu);
    // The folder remains, but only with the user's own script in it.
    EXPECT_EQ(scripts.entryList(QDir::Files), QStringList{QStringLiteral("mine")});

    // Menus that cannot be written: the setting reports the failure.
    ASSERT_TRUE(QFile::remove(scripts.filePath(QStringLiteral("mine"))));
    // The kio folder is removed and a plain file takes its name, so no folder for the menus can be
    // created there.
    QFile blocker(dataHome + QStringLiteral("/kio"));
    QDir(dataHome + QStringLiteral("/kio")).removeRecursively();
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(shell.setEnabled(true));
    // The failed attempt must leave the switch off, as it was before.
    EXPECT_FALSE(shell.enabled());
    EXPECT_EQ(shell.statusMessage(), QString("右键菜单更新失败，请检查当前用户的注册表权限后重试。"));
}

// The program's path reaches neither the Desktop Entry parser nor the shell
// as anything but one argument, whatever characters it holds.
TEST(ShellIntegrationFileManagers, HostilePathStaysOneArgument)
{
    if (QString::fromLatin1(DESKTOP_FILE_VALIDATE).isEmpty())
        GTEST_SKIP() << "desktop-file-validate is not installed";
    QTemporaryDir dir;
    // The folder name holds both kinds of quotes, a command substitution, backticks, a backslash
    // and percent signs. Had the shell run the substitution, a file named pwned would appear.
    const QString folder = dir.filePath(QStringLiteral("it's $(touch pwned) `x` \"q\" \\ %f 100%"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString program = folder + QStringLiteral("/vemtra");
    const QString record = dir.filePath(QStringLiteral("arguments"));
    QFile fake(program);
    ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
    // The fake program writes each argument it receives on a line of its own, so an argument split
    // in two would show as an extra line.
    fake.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1'\n").arg(record).toUtf8());
    fake.close();
    // Without the execute permission the scripts could not start it.
    fake.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    const QString dataHome = dir.filePath(QStringLiteral("data"));
    ASSERT_TRUE(ovk::FileManagerActions::write(dataHome, program));
    for (const QString& menu : ovk::FileManagerActions::serviceMenuPaths(dataHome))
        EXPECT_EQ(desktopFileErrors(menu), QStringList()) << qPrintable(readAll(menu));

    const QString target = dir.filePath(QStringLiteral("photo 1.jpg"));
    QFile(target).open(QIODevice::WriteOnly);
    const QDir scripts(ovk::FileManagerActions::scriptFolder(dataHome));
    const QStringList names = scripts.entryList(QDir::Files);
    ASSERT_EQ(names.size(), 2);
    QStringList seen;
    for (const QString& name : names) {
        // Clearing the record first means that a script which does not start the program leaves an
        // empty result, not the previous one.
        QFile::remove(record);
        QProcess run;
        // A command run by accident would create its file in this folder, which is where the check
        // for pwned looks.
        run.setWorkingDirectory(dir.path());
        // The script gets a folder and a file. The repair action must pass on the file alone, and
        // the cleanup action neither.
        run.start(scripts.filePath(name), {dir.path(), target});
        ASSERT_TRUE(run.waitForFinished(120000));
        EXPECT_EQ(run.exitCode(), 0) << qPrintable(QString::fromUtf8(run.readAllStandardError()));
        seen << readAll(record);
    }
    // The scripts run in the order of their names, so the results are sorted to make the
    // comparison independent of it.
    seen.sort();
    EXPECT_EQ(seen, QStringList({QStringLiteral("--repair-file\n%1\n").arg(target), QStringLiteral("--system-cleanup\n")}));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("pwned"))));

    EXPECT_TRUE(ovk::FileManagerActions::remove(dataHome));
    EXPECT_TRUE(scripts.entryList(QDir::Files).isEmpty());
}
