// Office containers come from damaged disks: the bounded ZIP reader and the
// page builders must end every input in pages or a message, within limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QByteArray>
#include <QString>

#include "recovery/OfficeContent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const char* const extensions[] = {"docx", "xlsx", "pptx", "odt", "ods", "odp", "pages", "wps"};
    const uint8_t selector = data[0];
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    const recovery::OfficeContent content = recovery::readOfficeContent(
        bytes, QString::fromLatin1(extensions[selector % 8]), (selector & 0x80) != 0);
    if (content.pages.size() > 200)
        std::abort();
    for (const QString& page : content.pages) {
        if (!page.contains(QStringLiteral("</head>")))
            std::abort();
    }
    return 0;
}
