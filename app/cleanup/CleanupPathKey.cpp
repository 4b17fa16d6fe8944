#include "app/cleanup/CleanupPathKey.h"

#include <QDir>
#include <QFileInfo>

namespace ovk {

namespace {

// True when QDir::cleanPath would return the text unchanged: no empty
// segment but a leading root, no "." or ".." segment. Most paths the models
// see are clean already, and skipping cleanPath for them spares an
// allocation per row or node.
bool alreadyClean(QStringView text)
{
    const qsizetype size = text.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i <= size; ++i) {
        if (i < size && text[i] != u'/')
            continue;
        const qsizetype length = i - start;
        if (length == 0 && start > 0 && size > 1)
            return false;
        if (length == 1 && text[start] == u'.')
            return false;
        if (length == 2 && text[start] == u'.' && text[start + 1] == u'.')
            return false;
        start = i + 1;
    }
    return true;
}

} // namespace

QString cleanupPathKey(const QString& path, bool absolute)
{
    if (path.isEmpty())
        return {};
    QString text = QDir::fromNativeSeparators(path);
    if (absolute && QDir::isRelativePath(text))
        text = QDir::current().absoluteFilePath(text);
    return alreadyClean(text) ? text : QDir::cleanPath(text);
}

QStringView cleanupPathKeyView(const QString& path, QString& storage)
{
    QStringView view(path);
    while (view.size() > 1 && view.endsWith(u'/'))
        view.chop(1);
    // The separator test keeps the shortcut to texts that the native
    // separator conversion leaves alone.
    if (QDir::fromNativeSeparators(path).constData() == path.constData() && alreadyClean(view))
        return view;
    storage = cleanupPathKey(path);
    return storage;
}

} // namespace ovk
