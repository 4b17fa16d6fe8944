#include "app/host/MediaPluginPath.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace ovk {

namespace {
// The Linux build of the media back-end plug-in, where the Windows program
// would look for its DLL.
constexpr auto kMediaPluginFile = "/multimedia/libffmpegmediaplugin.so";
} // namespace

void configureMediaPluginPath()
{
    const QString programFolder = QCoreApplication::applicationDirPath();
    if (!QFileInfo::exists(programFolder + QLatin1String(kMediaPluginFile)))
        return;
    QStringList paths = QCoreApplication::libraryPaths();
    paths.removeAll(programFolder);
    paths.prepend(programFolder);
    QCoreApplication::setLibraryPaths(paths);
}

} // namespace ovk
