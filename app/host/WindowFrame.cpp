#include "app/host/WindowFrame.h"

#include <QGuiApplication>
#include <QWindow>

namespace ovk {

void installWindowFrame(QWindow* window)
{
    if (!window || QGuiApplication::platformName() != QLatin1String("windows"))
        return;
    // The native frame filter exists only on Windows, which this build does
    // not target; the window keeps Qt's window-state calls.
}

} // namespace ovk
