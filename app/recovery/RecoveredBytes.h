#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

#include "app/recovery/RecoveryRecords.h"

namespace ovk {

// Reads up to `limit` bytes of a found file from its start, in chunks of about
// 1 MiB aligned to the device's clusters, through a read snapshot taken with
// the file's catalogue generation (an ID of a cleared catalogue is never
// touched). `*complete` becomes true only when the whole file was read, or the
// file is empty. `cancelled` (may be empty) is polled before the read and
// before every chunk; a cancelled read returns nothing. A failed chunk returns
// the bytes read before it, incomplete.
QByteArray readRecoveredBytes(const RecoveryFileItem& item, quint64 limit, bool* complete,
                              const std::function<bool()>& cancelled);

// The file's type in upper case, never empty: the name's suffix stands in
// for an empty or unknown type, "FILE" when there is none.
QString normalizedFileType(const RecoveryFileItem& item);

} // namespace ovk
