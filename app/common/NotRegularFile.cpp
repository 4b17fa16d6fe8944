/*
 * Asks the platform layer what special entry sits at a path and turns a pipe, socket or device
 * into a translated sentence.
 */
#include "app/common/NotRegularFile.h"

#include <QCoreApplication>
#include <QFile>

#include "platform/Files.h"

namespace ovk {

QString notRegularFileText(const QString& path)
{
    namespace fs = vemtra::platform;
    switch (fs::specialKindOf(QFile::encodeName(path).toStdString())) {
    case fs::SpecialKind::Pipe:
        return QCoreApplication::translate("Vemtra", "不是普通文件（命名管道）：%1").arg(path);
    case fs::SpecialKind::Socket:
        return QCoreApplication::translate("Vemtra", "不是普通文件（套接字）：%1").arg(path);
    case fs::SpecialKind::Device:
        return QCoreApplication::translate("Vemtra", "不是普通文件（设备）：%1").arg(path);
    // An ordinary file, a folder or a missing entry gets no text.
    default:
        return QString();
    }
}

} // namespace ovk
