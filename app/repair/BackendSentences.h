#pragma once

#include <QString>

namespace ovk {

// A sentence of the repair backend (a finding, a limitation, an error) in the
// window's language, its values kept and its numbers in the locale's form;
// a null text when the backend's list of sentences does not hold it.
QString backendSentence(const QString& english);

} // namespace ovk
