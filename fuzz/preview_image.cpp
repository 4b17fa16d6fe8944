// Image bytes come from damaged disks: the chunk check must stay inside the
// bytes, and whatever it lets through must decode within Qt's allocation
// limit instead of reserving what a chunk merely declares.
#include <cstddef>
#include <cstdint>

#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include "recovery/PreviewKinds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool limited = [] {
        QImageReader::setAllocationLimit(64);
        return true;
    }();
    Q_UNUSED(limited);
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (recovery::pngChunksFit(bytes))
        QImage::fromData(bytes, "PNG");
    return 0;
}
