/*
 * Presets Qt Multimedia through process-wide environment variables, overwriting inherited values.
 */
#include "recovery/MediaBackend.h"

#include <QByteArray>
#include <QtGlobal>

namespace recovery {

bool chooseMediaBackend()
{
    qputenv("QT_MEDIA_BACKEND", "gstreamer");
    qputenv("QT_FFMPEG_PROTOCOL_WHITELIST", "none");
    return true;
}

} // namespace recovery
