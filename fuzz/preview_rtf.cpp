// RTF from damaged disks: the scanner must stay within its output limit and
// never read outside the document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QByteArray>
#include <QString>

#include "recovery/RtfText.h"
#include "recovery/TextContent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    bool invalid = false;
    if (recovery::rtfText(bytes, &invalid).size() > 100000)
        std::abort();
    const recovery::TextContent text = recovery::readTextContent(bytes, QStringLiteral("html"), QString(), 936);
    if (text.binary && !text.text.isEmpty())
        std::abort();
    return 0;
}
