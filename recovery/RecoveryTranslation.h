#pragma once

#include <QCoreApplication>
#include <QString>

namespace recovery {

// The previews' user texts are source texts of the "Recovery" catalogue
// context.
inline QString trRecovery(const char* text) { return QCoreApplication::translate("Recovery", text); }

} // namespace recovery
