#include "app/common/Translation.h"

namespace ovk {

// Backend texts are source texts of their own catalogue context: the
// translator matches them against its placeholder templates as well.
QString i18n::message(const QString& text)
{
    if (text.isEmpty())
        return QString();
    return QCoreApplication::translate("VemtraDiagnostic", text.toUtf8().constData());
}

} // namespace ovk
