#include "app/repair/OutputFileCopy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>

#include "platform/DirectoryReader.h"
#include "platform/Files.h"

namespace ovk {

namespace {

namespace fs = vemtra::platform;

int failed(int code, QString* error)
{
    *error = qt_error_string(code);
    return code == 0 ? EIO : code;
}

} // namespace

int copyOutputFile(const QString& source, const QString& destination, bool durable, QString* error)
{
    fs::EntryStatus status;
    const int input = fs::openRegularForReading(QFile::encodeName(source).toStdString(), &status, true);
    if (input < 0)
        return failed(errno, error);
    QTemporaryFile output(QDir(QFileInfo(destination).absolutePath()).filePath(QStringLiteral(".vemtra-copy-XXXXXX")));
    if (!output.open()) {
        *error = output.errorString();
        fs::closeFile(input);
        return EIO;
    }
    const bool copied = fs::copyRange(input, 0, status.size, int(output.handle()));
    const int copyError = errno;
    fs::closeFile(input);
    if (!copied)
        return failed(copyError, error);
    if (!output.flush() || (durable && !fs::flushFile(int(output.handle())))) {
        *error = output.errorString();
        return EIO;
    }
    const int renamed = fs::renameNoReplace(QFile::encodeName(output.fileName()).toStdString(),
                                            QFile::encodeName(destination).toStdString());
    if (renamed != 0)
        return failed(renamed, error);
    output.setAutoRemove(false);
    return 0;
}

int linkOrCopyOutputFile(const QString& source, const QString& destination, QString* error)
{
    if (fs::isPlainRegularFile(QFile::encodeName(source).toStdString())
        && fs::hardLink(QFile::encodeName(source).toStdString(), QFile::encodeName(destination).toStdString()) == 0)
        return 0;
    return copyOutputFile(source, destination, false, error);
}

} // namespace ovk
