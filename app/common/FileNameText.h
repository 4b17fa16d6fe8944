#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <string_view>

#include "sys_cleaning/SimpleJson.h"

namespace ovk {

// A path's bytes as text that keeps them: valid UTF-8 reads as itself, and
// each byte that is no part of valid UTF-8 (a name need not be text) becomes
// the lone surrogate U+DC80 to U+DCFF, as Python's surrogateescape does. Qt's
// JSON writer keeps such a character as "\udcff", so a receipt written from
// the text names the real entry; fileNameBytes gives the bytes back.
inline QString fileNameText(std::string_view bytes)
{
    QString text;
    text.reserve(qsizetype(bytes.size()));
    size_t run = 0;
    const auto flush = [&](size_t end) {
        text += QString::fromUtf8(bytes.data() + run, qsizetype(end - run));
    };
    for (size_t i = 0; i < bytes.size();) {
        const size_t length = sys_cleaning::common::Utf8SequenceLength(bytes, i);
        if (length > 0) {
            i += length;
            continue;
        }
        flush(i);
        text += QChar(char16_t(0xDC00 | static_cast<unsigned char>(bytes[i])));
        run = ++i;
    }
    flush(bytes.size());
    return text;
}

inline QByteArray fileNameBytes(const QString& text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    qsizetype run = 0;
    const auto flush = [&](qsizetype end) { bytes += QStringView(text).mid(run, end - run).toUtf8(); };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        if (unit < 0xDC80 || unit > 0xDCFF)
            continue;
        flush(i);
        bytes += char(unit & 0xFF);
        run = i + 1;
    }
    flush(text.size());
    return bytes;
}

// The file URL of such a text, naming the same bytes.
inline QUrl fileNameUrl(const QString& text)
{
    const QByteArray bytes = fileNameBytes(text);
    if (bytes == text.toUtf8())
        return QUrl::fromLocalFile(text);
    return QUrl::fromEncoded("file://" + bytes.toPercentEncoding("/"));
}

} // namespace ovk
