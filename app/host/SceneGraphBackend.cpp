/*
 * Probes the display's OpenGL once, before any window exists, and moves Qt Quick to its software
 * backend when a software rasterizer answers. The probe runs only on xcb or Wayland and only when
 * neither renderer variable is set in the environment. In other cases, a failed probe included,
 * Qt's own choice stays.
 */
#include "app/host/SceneGraphBackend.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace ovk {

namespace {

bool rendererIsChosenElsewhere()
{
    return qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND");
}

bool platformDrawsWithOpenGl()
{
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland"));
}

// The renderer string of the OpenGL the display gives; empty when none.
QByteArray openGlRenderer()
{
    QOpenGLContext context;
    if (!context.create())
        return {};
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface))
        return {};
    const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    // Copied while the context is still current, since the string belongs to the OpenGL
    // implementation; a null answer becomes an empty array, which matches no marker.
    QByteArray renderer(name ? name : "");
    context.doneCurrent();
    return renderer;
}

bool isSoftwareRasterizer(const QByteArray& renderer)
{
    const QByteArray lower = renderer.toLower();
    for (const char* marker : {"llvmpipe", "softpipe", "software rasterizer", "swrast"}) {
        if (lower.contains(marker))
            return true;
    }
    return false;
}

} // namespace

void chooseSceneGraphBackend()
{
    if (rendererIsChosenElsewhere() || !platformDrawsWithOpenGl())
        return;
    if (isSoftwareRasterizer(openGlRenderer()))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

} // namespace ovk
