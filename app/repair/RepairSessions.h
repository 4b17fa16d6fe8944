#pragma once

#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace ovk {

// One run's folder in the repair cache. It goes when its last holder lets go,
// with every name in it, UTF-8 or not; while it exists it holds its owner's
// lock, so a later start can tell it from one a killed window left behind.
using RepairSession = std::shared_ptr<QTemporaryDir>;

// A new session folder below root, or none when it cannot be made.
RepairSession makeRepairSession(const QString& root);
// Removes the session folders below root whose owner is gone.
void removeOrphanSessions(const QString& root);

} // namespace ovk
