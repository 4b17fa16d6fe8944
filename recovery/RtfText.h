#pragma once

#include <QByteArray>
#include <QString>

namespace recovery {

// The readable text of an RTF document (at most 100,000 UTF-16 code units from
// the first 2 MiB). `*invalid` tells whether a run of 8-bit text could not be
// decoded in its code page. The caller checks the "{\rtf" header itself.
QString rtfText(const QByteArray& bytes, bool* invalid = nullptr);

} // namespace recovery
