#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;

namespace ovk::scanstate {

// Writes every byte or says it did not: a short write is tried again, so
// that the error that stopped it (a full disk) is the one reported.
bool writeWhole(QIODevice& device, const QByteArray& bytes);

// Why the last write to device failed, in the user's language.
QString writeFailureReason(const QIODevice& device);

// Why making a written file durable failed (the system error number).
QString syncFailureReason(int error);

} // namespace ovk::scanstate
