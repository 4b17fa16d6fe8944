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
    const char16_t* const data = text.utf16();
    // Only a segment's first characters can make it "." or ".." or empty;
    // the rest of it is only searched for the next '/'.
    for (qsizetype start = 0;;) {
        const qsizetype left = size - start;
        if (left == 0 || data[start] == u'/') {
            if (start > 0 && size > 1)
                return false; // an empty segment: "//" or a trailing '/'
        } else if (data[start] == u'.') {
            if (left == 1 || data[start + 1] == u'/')
                return false; // "."
            if (data[start + 1] == u'.' && (left == 2 || data[start + 2] == u'/'))
                return false; // ".."
        }
        qsizetype slash = start;
        while (slash < size && data[slash] != u'/')
            ++slash;
        if (slash >= size)
            return true;
        start = slash + 1;
    }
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
