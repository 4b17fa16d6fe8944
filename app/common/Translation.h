#pragma once

#include <QCoreApplication>
#include <QString>

#include <algorithm>
#include <climits>

namespace ovk {

// Every user-visible text of the window's features is a source text of the
// "Vemtra" catalogue context. (Inside QObject classes a plain tr() would pick
// the class's own context instead.)
inline QString trVemtra(const char* sourceText) { return QCoreApplication::translate("Vemtra", sourceText); }
// A text that shows a count as %n: the catalogue picks the plural form of
// the count in the language in effect.
inline QString trVemtra(const char* sourceText, qint64 count)
{
    return QCoreApplication::translate("Vemtra", sourceText, nullptr, int(std::min<qint64>(count, INT_MAX)));
}

namespace i18n {

// A backend's English text in the window's language: an exact catalogue entry,
// else a catalogue text with numbered placeholders that matches it, else the
// text itself. Empty stays empty.
QString message(const QString& text);

} // namespace i18n

} // namespace ovk
