#pragma once

#include <QFileInfo>
#include <QJSValue>
#include <QString>
#include <QUrl>
#include <QVariant>

namespace ovk {

// The local path of a file or folder the user chose: a file URL, a URL
// without scheme (what Qt's own save dialog hands back), or a path as text.
// Anything else (another scheme, a relative name) gives an empty path, so a
// caller never works on a file it was not given.
inline QString localPathOf(const QVariant& chosen)
{
    // QML hands a url or string to a QVariant parameter wrapped as a script value.
    if (chosen.metaType() == QMetaType::fromType<QJSValue>())
        return localPathOf(chosen.value<QJSValue>().toVariant());
    if (chosen.metaType().id() == QMetaType::QUrl) {
        const QUrl url = chosen.toUrl();
        if (url.isLocalFile())
            return url.toLocalFile();
        if (!url.scheme().isEmpty() || url.isEmpty())
            return {};
        const QString text = url.toString(QUrl::PrettyDecoded | QUrl::PreferLocalFile);
        return text.startsWith(QLatin1Char('/')) ? text : QString();
    }
    const QString text = chosen.toString();
    if (text.startsWith(QLatin1String("file:")))
        return localPathOf(QVariant(QUrl(text)));
    return text.startsWith(QLatin1Char('/')) ? text : QString();
}

// The name a row shows for a path: its last component, or the whole path when
// it has none ("/").
inline QString fileNameFromPath(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    return name.isEmpty() ? path : name;
}

} // namespace ovk
