/*
 * Registers the program's right-click menu verbs and routes the requests those verbs start it
 * with. Switching the menus writes the verb table to a scratch settings store, copies it from
 * there into the current-user hive, then writes or removes the file managers' action files, and
 * stores the choice only when all of that succeeded. On the other side a command line is reduced
 * to a short request list, which dispatch checks and turns into one signal.
 */
#include "app/host/ShellIntegration.h"

#include "app/host/FileManagerActions.h"
#include "platform/RegistryHive.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <array>

namespace ovk {
namespace {

using vemtra::platform::RegistryHive;
using vemtra::platform::RegistryOk;
using vemtra::platform::RegistryRoot;
using vemtra::platform::RegistryValue;

constexpr int kMaxRequestPath = 32767;
const char* const kClassesKey = "Software\\Classes";
const char* const kEnabledSetting = "ShellIntegration/enabled";

enum class Verb { Cleanup, Repair, RepairFile };

struct MenuEntry {
    const char* key;
    Verb verb;
    const char* arguments;
};

// The keys use "/" as settings stores do, and hivePath turns them into registry paths. The "%1" is
// left for the shell to replace with the clicked file.
const std::array<MenuEntry, 5> kMenus{{
    {"Directory/Background/shell/Vemtra.Cleanup", Verb::Cleanup, "--system-cleanup"},
    {"Directory/Background/shell/Vemtra.Repair", Verb::Repair, "--file-repair"},
    {"Directory/shell/Vemtra.Cleanup", Verb::Cleanup, "--system-cleanup"},
    {"Drive/shell/Vemtra.Cleanup", Verb::Cleanup, "--system-cleanup"},
    {"*/shell/Vemtra.Repair", Verb::RepairFile, "--repair-file \"%1\""},
}};

QString menuText(Verb verb)
{
    switch (verb) {
    case Verb::Cleanup:
        return QCoreApplication::translate("Vemtra", "Vemtra 系统清理");
    case Verb::Repair:
        return QCoreApplication::translate("Vemtra", "Vemtra 文件修复");
    case Verb::RepairFile:
        break;
    }
    return QCoreApplication::translate("Vemtra", "使用 Vemtra 修复文件");
}

bool usableExecutable(const QString& path)
{
    const QFileInfo info(path);
    // A double quote is refused because the path is put between double quotes in the icon and
    // command values, where it would end the quoted part early.
    return info.isAbsolute() && !path.contains(QLatin1Char('"')) && info.exists() && info.isFile();
}

QString hivePath(const QString& settingsKey)
{
    QString path = QString::fromLatin1(kClassesKey);
    for (const QString& part : settingsKey.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        path += QLatin1Char('\\') + part;
    return path;
}

// Copies one verb key, as writeRegistration left it in the working store,
// into the hive in place of what the hive held there.
bool replaceVerbInHive(RegistryHive& hive, QSettings& working, const QString& verbKey)
{
    // The old key goes first so that no value of an earlier registration survives; a key that was
    // not there counts as removed. When the verbs are switched off, the working store holds
    // nothing under this key, so the loop below has nothing to write.
    const int32_t removed = hive.deleteTree(hivePath(verbKey).toStdString());
    if (removed != RegistryOk && removed != vemtra::platform::RegistryNotFound)
        return false;
    working.beginGroup(verbKey);
    const QStringList keys = working.allKeys();
    working.endGroup();
    for (const QString& key : keys) {
        // The last slash parts the subkey from the value name, and "." stands for a key's default
        // value, which goes to the hive under an empty name: "command/." is written to the subkey
        // "command" with an empty name.
        const int slash = key.lastIndexOf(QLatin1Char('/'));
        const QString subkey = slash < 0 ? QString() : key.left(slash);
        QString name = slash < 0 ? key : key.mid(slash + 1);
        if (name == QLatin1String("."))
            name.clear();
        RegistryValue value;
        value.name = name.toStdString();
        value.data = working.value(verbKey + QLatin1Char('/') + key).toString().toStdString();
        const QString path = subkey.isEmpty() ? verbKey : verbKey + QLatin1Char('/') + subkey;
        if (hive.setValue(hivePath(path).toStdString(), value) != RegistryOk)
            return false;
    }
    return true;
}

// The verbs live in the registry stand-in's current-user hive. The Part's
// writer works on a settings store, so it runs against a scratch INI store
// whose verb keys are then moved into the hive.
bool registerInHive(const QString& executable, bool enable)
{
    const QTemporaryDir scratch;
    if (!scratch.isValid())
        return false;
    QSettings working(scratch.filePath(QStringLiteral("classes.ini")), QSettings::IniFormat);
    if (!ShellIntegration::writeRegistration(working, executable, enable))
        return false;
    RegistryHive hive(RegistryRoot::CurrentUser);
    for (const MenuEntry& entry : kMenus) {
        if (!replaceVerbInHive(hive, working, QString::fromLatin1(entry.key)))
            return false;
    }
    return true;
}

} // namespace

ShellIntegration::ShellIntegration(QObject* parent)
    : QObject(parent)
{
}

bool ShellIntegration::validRequest(const QStringList& request)
{
    if (request.size() == 1)
        return request[0] == QLatin1String("--system-cleanup") || request[0] == QLatin1String("--file-repair");
    if (request.size() != 2 || request[0] != QLatin1String("--repair-file"))
        return false;
    const QString& path = request[1];
    // A relative path would be looked up from the working directory of whichever process handles
    // the request, so only absolute ones pass.
    return path.size() <= kMaxRequestPath && !path.contains(QChar(u'\0')) && QDir::isAbsolutePath(path);
}

QStringList ShellIntegration::requestFromArguments(const QStringList& arguments)
{
    // Index 0 is the program itself. The first known switch wins, and a --repair-file with nothing
    // after it is passed over.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--system-cleanup") || argument == QLatin1String("--file-repair"))
            return {argument};
        if (argument == QLatin1String("--repair-file") && i + 1 < arguments.size()) {
            // Resolved against this process's working directory: "a.txt" given in /home/u becomes
            // "/home/u/a.txt".
            const QStringList request{argument, QFileInfo(arguments[i + 1]).absoluteFilePath()};
            return validRequest(request) ? request : QStringList();
        }
    }
    return {};
}

bool ShellIntegration::writeRegistration(QSettings& classes, const QString& executablePath, bool enable)
{
    const QString executable = QDir::toNativeSeparators(executablePath);
    // Checked only when enabling, so the verbs can still be removed after the program file has
    // moved or gone.
    if (enable && !usableExecutable(executable))
        return false;
    for (const MenuEntry& entry : kMenus) {
        const QString key = QString::fromLatin1(entry.key);
        if (!enable) {
            classes.remove(key);
            continue;
        }
        classes.setValue(key + QStringLiteral("/."), menuText(entry.verb));
        classes.setValue(key + QStringLiteral("/Icon"), QStringLiteral("\"%1\",0").arg(executable));
        // A folder background has no selected items, so the selection model is set for the other
        // verbs only.
        if (key.contains(QLatin1String("/Background/")))
            classes.remove(key + QStringLiteral("/MultiSelectModel"));
        else
            classes.setValue(key + QStringLiteral("/MultiSelectModel"), QStringLiteral("Single"));
        // The two-argument arg fills both places in one pass, so the "%1" brought in by the table
        // stays as text: /opt/vemtra gives "/opt/vemtra" --repair-file "%1".
        classes.setValue(key + QStringLiteral("/command/."),
                         QStringLiteral("\"%1\" %2").arg(executable, QString::fromLatin1(entry.arguments)));
    }
    classes.sync();
    return classes.status() == QSettings::NoError;
}

bool ShellIntegration::setEnabled(bool enable)
{
    // The hive keeps the verbs for the engine's stand-in; desktop file
    // managers read their own action files, which must follow too.
    const QString program = QCoreApplication::applicationFilePath();
    const QString dataHome = FileManagerActions::defaultDataHome();
    const bool inHive = registerInHive(program, enable);
    const bool actions = inHive && (enable ? FileManagerActions::write(dataHome, program)
                                           : FileManagerActions::remove(dataHome));
    const bool written = inHive && actions;
    if (written) {
        // Stored only after both places took the change, so after a failure the next initialize
        // goes by the previous choice.
        registered = enable;
        QSettings settings;
        settings.setValue(QLatin1String(kEnabledSetting), enable);
        settings.sync();
        // The file manager's association-change notice has no counterpart here.
        status = enable ? QCoreApplication::translate("Vemtra", "右键菜单已启用。")
                        : QCoreApplication::translate("Vemtra", "右键菜单已移除。");
    } else {
        status = QCoreApplication::translate("Vemtra", "右键菜单更新失败，请检查当前用户的注册表权限后重试。");
    }
    emit changed();
    return written;
}

void ShellIntegration::initialize()
{
    // With nothing stored the menus count as enabled. Running the whole registration again also
    // renews the program path in the entries while they are enabled.
    setEnabled(QSettings().value(QLatin1String(kEnabledSetting), true).toBool());
}

void ShellIntegration::dispatch(const QStringList& request)
{
    if (!validRequest(request))
        return;
    if (request[0] == QLatin1String("--system-cleanup")) {
        emit cleanupRequested();
        return;
    }
    if (request[0] == QLatin1String("--file-repair")) {
        // An empty URL marks a repair request that names no file.
        emit repairRequested(QUrl());
        return;
    }
    const QFileInfo file(request[1]);
    // The file itself is looked at here because validRequest judges only the form of the path, not
    // whether a readable file is there.
    if (file.isFile() && file.isReadable()) {
        emit repairRequested(QUrl::fromLocalFile(file.absoluteFilePath()));
        return;
    }
    emit requestFailed(
        QCoreApplication::translate("Vemtra", "无法打开待修复文件，文件可能已被移动、删除或无法读取：\n%1").arg(request[1]));
}

} // namespace ovk
