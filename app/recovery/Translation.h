#pragma once

#include <QCoreApplication>
#include <QString>

namespace ovk {

// Every user-visible text of the recovery sessions is a source text of the
// "Vemtra" catalogue context. (Inside QObject classes a plain tr() would pick
// the class's own context instead.)
inline QString trVemtra(const char* sourceText) { return QCoreApplication::translate("Vemtra", sourceText); }

} // namespace ovk
