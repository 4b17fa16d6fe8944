#pragma once

class QWindow;

namespace ovk {

// Gives a frameless window back the native caption behaviour (dragging,
// snapping, maximising to the work area) where the platform needs it. Only
// the Windows platform does; everywhere else nothing is installed, the window
// property "nativeWindowFrame" stays unset and the window falls back to Qt's
// own window-state calls.
void installWindowFrame(QWindow* window);

} // namespace ovk
