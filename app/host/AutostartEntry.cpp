#include "app/host/AutostartEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace ovk {

QString AutostartEntry::path()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/autostart/vemtra.desktop");
}

QString AutostartEntry::execValue(const QString& executablePath)
{
    // Inside a quoted argument `"`, `` ` ``, `$` and `\` take a backslash; the
    // string-value rule then doubles every backslash and writes line breaks
    // and tabs as escapes; `%` is doubled so that it is no field code.
    QString quoted;
    for (const QChar c : executablePath) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    quoted.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    quoted.replace(QLatin1Char('\t'), QStringLiteral("\\t"));
    quoted.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

bool AutostartEntry::write(const QString& executablePath)
{
    const QString file = path();
    if (!QDir().mkpath(QFileInfo(file).absolutePath()))
        return false;
    QSaveFile entry(file);
    if (!entry.open(QIODevice::WriteOnly))
        return false;
    const QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=Vemtra\nExec=%1\n")
                             .arg(execValue(executablePath));
    entry.write(text.toUtf8());
    return entry.commit();
}

bool AutostartEntry::remove()
{
    const QString file = path();
    return !QFileInfo::exists(file) || QFile::remove(file);
}

} // namespace ovk
