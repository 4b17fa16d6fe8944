/*
 * Puts actions into the right-click menus of Linux file managers and takes them out again. write()
 * checks the program path, creates both folders, then writes two service menus and two shell
 * scripts, each through a file that replaces its target only when complete. The menus carry the
 * path as an Exec value, the scripts as a quoted shell string. A mark on a script's second line
 * ties writing and removal together: script() puts it there, and removeScripts() deletes only
 * files that show it.
 */
#include "app/host/FileManagerActions.h"

#include "app/host/AutostartEntry.h"
#include "app/common/Translation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace ovk {
namespace {

// Scripts carry this line, so that removing them never touches a script of
// the user's own in the same folder.
const char* const kScriptMark = "# Vemtra file manager action";

// A menu text as a Desktop Entry string value.
QString desktopString(QString text)
{
    // Backslashes go first: done later, this step would double the ones that the other
    // replacements add.
    text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    text.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    text.replace(QLatin1Char('\t'), QStringLiteral("\\t"));
    text.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    return text;
}

// The id stands twice in the written file, in Actions= and in the group header, and both must
// agree. The text is a source text, translated when the menu is built.
struct Action {
    const char* id;
    const char* text;
    const char* arguments; // after the program, as Exec arguments
};

// The values of a block go into one arg() call, so a %1 inside a path or a menu text is not filled
// in again, and %f passes through for the file manager.
QString serviceMenu(const QString& mimeTypes, const QList<Action>& actions, const QString& program)
{
    QStringList ids;
    for (const Action& action : actions)
        ids << QString::fromLatin1(action.id);
    QString text = QStringLiteral("[Desktop Entry]\nType=Service\nName=Vemtra\nMimeType=%1\nActions=%2;\n"
                                  "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n")
                       .arg(mimeTypes, ids.join(QLatin1Char(';')));
    for (const Action& action : actions) {
        text += QStringLiteral("\n[Desktop Action %1]\nName=%2\nExec=%3 %4\n")
                    .arg(QString::fromLatin1(action.id), desktopString(trVemtra(action.text)), program,
                         QString::fromLatin1(action.arguments));
    }
    return text;
}

// The mark has to stay on the second line, where isOurScript() looks for it.
QString script(const QString& executable, const QString& command)
{
    // The path is data: assigned in single quotes, used in double quotes.
    return QStringLiteral("#!/bin/sh\n%1\nprog=%2\n%3\n")
        .arg(QString::fromLatin1(kScriptMark), FileManagerActions::shellQuoted(executable), command);
}

// A file name from a menu text: no folder separator, no leading dot.
QString scriptName(const QString& text)
{
    // A slash would point into a subfolder, so "A/B" becomes "A-B"; a text with nothing left falls
    // back to "Vemtra".
    QString name = text;
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    name.remove(QChar(u'\0'));
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    return name.trimmed().isEmpty() ? QStringLiteral("Vemtra") : name.trimmed();
}

bool writeFile(const QString& path, const QString& text, QFileDevice::Permissions permissions)
{
    // QSaveFile replaces the target only in commit(), so an early return leaves the old file as it
    // was. The permissions are set before that, so the new file appears with them.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size() || !file.setPermissions(permissions))
        return false;
    return file.commit();
}

bool isOurScript(const QString& path)
{
    QFile file(path);
    // isFile() follows links, so a link to a marked script needs its own test; it counts as
    // foreign.
    if (!QFileInfo(path).isFile() || QFileInfo(path).isSymLink() || !file.open(QIODevice::ReadOnly))
        return false;
    file.readLine();
    return file.readLine().trimmed() == kScriptMark;
}

bool removeScripts(const QString& folder, const QStringList& keep)
{
    bool removed = true;
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QString path = dir.filePath(name);
        // remove() stands before the && so that one failure does not keep the later files from
        // being deleted.
        if (!keep.contains(name) && isOurScript(path))
            removed = QFile::remove(path) && removed;
    }
    return removed;
}

} // namespace

QString FileManagerActions::defaultDataHome()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QStringList FileManagerActions::serviceMenuPaths(const QString& dataHome)
{
    // write() relies on this order: the menu for files first, the one for folders second.
    return {dataHome + QStringLiteral("/kio/servicemenus/vemtra-files.desktop"),
            dataHome + QStringLiteral("/kio/servicemenus/vemtra-folders.desktop")};
}

QString FileManagerActions::scriptFolder(const QString& dataHome)
{
    return dataHome + QStringLiteral("/nautilus/scripts/Vemtra");
}

QString FileManagerActions::shellQuoted(const QString& text)
{
    QString quoted = text;
    // Example: it's becomes 'it'\''s', which closes the quotes, adds an escaped quote and opens
    // them again.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

bool FileManagerActions::write(const QString& dataHome, const QString& executablePath)
{
    const QFileInfo program(executablePath);
    // A line break cannot be written into either form; such a path is refused.
    if (!program.isAbsolute() || !program.isFile() || executablePath.contains(QLatin1Char('\n'))
        || executablePath.contains(QLatin1Char('\r')) || executablePath.contains(QChar(u'\0')))
        return false;
    const QString exec = AutostartEntry::execValue(executablePath);
    const QStringList menus = serviceMenuPaths(dataHome);
    const QString folder = scriptFolder(dataHome);
    // Both menus share one folder, so the path of the first covers the second.
    if (!QDir().mkpath(QFileInfo(menus.first()).absolutePath()) || !QDir().mkpath(folder))
        return false;
    const auto readable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                          | QFileDevice::ReadOther;
    const auto runnable = readable | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    bool written = writeFile(menus[0], serviceMenu(QStringLiteral("application/octet-stream;"),
                                                   {{"RepairFile", "使用 Vemtra 修复文件", "--repair-file %f"}}, exec),
                             readable);
    // From here on a failure skips the writes that follow, but the clean-up of old scripts at the
    // end still runs. Entries already written stay in place.
    written = written
              && writeFile(menus[1], serviceMenu(QStringLiteral("inode/directory;"),
                                                 {{"Cleanup", "Vemtra 系统清理", "--system-cleanup"},
                                                  {"Repair", "Vemtra 文件修复", "--file-repair"}},
                                                 exec),
                           readable);
    // Every file type derives from application/octet-stream.
    // Files runs a script with the chosen items as arguments: the first
    // regular file is repaired; without one the file repair opens empty.
    const QStringList names = {scriptName(trVemtra("Vemtra 系统清理")), scriptName(trVemtra("使用 Vemtra 修复文件"))};
    written = written
              && writeFile(QDir(folder).filePath(names[0]), script(executablePath, QStringLiteral(
                                                                       "exec \"$prog\" --system-cleanup")),
                           runnable);
    // exec replaces the shell, so the loop ends at the first regular file and the last line is
    // reached only when there was none.
    written = written
              && writeFile(QDir(folder).filePath(names[1]),
                           script(executablePath, QStringLiteral("for item in \"$@\"; do\n"
                                                                 "  if [ -f \"$item\" ]; then\n"
                                                                 "    exec \"$prog\" --repair-file \"$item\"\n"
                                                                 "  fi\n"
                                                                 "done\n"
                                                                 "exec \"$prog\" --file-repair")),
                           runnable);
    // Scripts named in another language before are ours to replace.
    return removeScripts(folder, names) && written;
}

bool FileManagerActions::remove(const QString& dataHome)
{
    bool removed = true;
    for (const QString& menu : serviceMenuPaths(dataHome)) {
        // exists() follows links and is false for a dangling one, hence the second test. A menu
        // that is not there counts as removed.
        if (QFileInfo(menu).exists() || QFileInfo(menu).isSymLink())
            removed = QFile::remove(menu) && removed;
    }
    const QString folder = scriptFolder(dataHome);
    // An empty keep list removes every marked script; the call comes first so that it runs even
    // after a menu could not be deleted.
    removed = removeScripts(folder, {}) && removed;
    QDir().rmdir(folder); // only when empty
    return removed;
}

} // namespace ovk
