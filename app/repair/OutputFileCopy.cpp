#include "app/repair/OutputFileCopy.h"

#include <QDir>
#include <QFile>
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

int copyOutputFile(const std::string& source, const std::string& destination, bool durable, QString* error)
{
    fs::EntryStatus status;
    const int input = fs::openRegularForReading(source, &status, true);
    if (input < 0)
        return failed(errno, error);
    const size_t slash = destination.rfind('/');
    const std::string folderBytes = slash == std::string::npos ? std::string(".")
                                    : slash == 0                ? std::string("/")
                                                                : destination.substr(0, slash);
    const QString folder = QFile::decodeName(QByteArray::fromStdString(folderBytes));
    QTemporaryFile output(QDir(folder).filePath(QStringLiteral(".vemtra-copy-XXXXXX")));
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
    // A file system without modes (FAT) refuses the change; the copy stands.
    fs::applyCreationMode(int(output.handle()));
    if (!output.flush() || (durable && !fs::flushFile(int(output.handle())))) {
        *error = output.errorString();
        return EIO;
    }
    const int renamed = fs::renameNoReplace(QFile::encodeName(output.fileName()).toStdString(), destination);
    if (renamed != 0)
        return failed(renamed, error);
    output.setAutoRemove(false);
    return 0;
}

int linkOrCopyOutputFile(const std::string& source, const std::string& destination, QString* error)
{
    if (fs::isPlainRegularFile(source) && fs::hardLink(source, destination) == 0)
        return 0;
    return copyOutputFile(source, destination, false, error);
}

} // namespace ovk
