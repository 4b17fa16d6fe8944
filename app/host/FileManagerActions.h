#pragma once

#include <QString>
#include <QStringList>

namespace ovk {

// The right-click entries that Linux file managers read: a service menu for
// Dolphin ("$XDG_DATA_HOME/kio/servicemenus/") and scripts for Files
// ("$XDG_DATA_HOME/nautilus/scripts/Vemtra/"). Each starts the program with
// a shell request; the menu texts are taken in the language in effect.
class FileManagerActions {
public:
    // The service menus (one for files, one for folders) and the scripts'
    // folder under `dataHome`.
    static QStringList serviceMenuPaths(const QString& dataHome);
    static QString scriptFolder(const QString& dataHome);
    static QString defaultDataHome();

    // Writes every entry for `executablePath` (absolute, an existing file),
    // replacing those written before; false when one cannot be written.
    static bool write(const QString& dataHome, const QString& executablePath);
    // Removes what write() made; false when an entry stays behind.
    static bool remove(const QString& dataHome);

    // The shell text that assigns `text` to a variable without the shell
    // reading anything in it: single quotes, each ' written as '\''.
    static QString shellQuoted(const QString& text);
};

} // namespace ovk
