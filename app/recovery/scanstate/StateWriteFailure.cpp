/*
 * Pushes a byte array through a device until all of it is taken, and turns a failed write or sync
 * into text that names a full disk plainly.
 */
#include "app/recovery/scanstate/StateWriteFailure.h"

#include <QFileDevice>
#include <cerrno>
#include <system_error>

#include "app/common/Translation.h"

namespace ovk::scanstate {

namespace {

QString noSpaceLeft() { return trVemtra("设备上没有剩余空间"); }

} // namespace

bool writeWhole(QIODevice& device, const QByteArray& bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const qint64 step = device.write(bytes.constData() + written, bytes.size() - written);
        // Zero counts as failure as well as -1, or a device that takes nothing would keep the loop
        // running.
        if (step <= 0)
            return false;
        written += qsizetype(step);
    }
    return true;
}

QString writeFailureReason(const QIODevice& device)
{
    const auto* file = qobject_cast<const QFileDevice*>(&device);
    if (file && file->error() == QFileDevice::ResourceError)
        return noSpaceLeft();
    return device.errorString();
}

QString syncFailureReason(int error)
{
    if (error == ENOSPC || error == EDQUOT)
        return noSpaceLeft();
    return QString::fromStdString(std::generic_category().message(error));
}

} // namespace ovk::scanstate
