#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace recovery {

// What the text preview made of a file's bytes.
struct TextContent {
    QString text;     // empty when the bytes were judged binary
    QString encoding; // empty when a file signature showed binary data
    bool invalid = false;
    bool binary = false;
    bool guessed = false; // taken from the legacy code page after strict UTF-8 failed
};

// Detects the encoding of the first 2 MiB of `bytes` (or uses `chosen` when it
// is not empty) and decodes them. `codePage` 0 means the system's code page.
TextContent readTextContent(const QByteArray& bytes, const QString& extension,
                            const QString& chosen, quint32 codePage);

// Strict conversion of a legacy code page: a single invalid byte empties the
// whole result and sets `*failed`.
QString decodeCodePage(const QByteArray& bytes, quint32 codePage, bool* failed = nullptr);

// The encodings the user may force, in menu order.
QStringList previewTextEncodings();

} // namespace recovery
