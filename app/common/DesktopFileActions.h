#pragma once

#include <QString>

namespace ovk {

// The file manager's own views of one file: its folder with the file
// selected, and its properties. Both ask the desktop's file manager over the
// session bus (org.freedesktop.FileManager1); where no file manager offers
// that interface, showing the folder opens the parent folder instead.
// Outcomes are not reported.
class DesktopFileActions {
public:
    static void reveal(const QString& path);
    static void showProperties(const QString& path);
};

} // namespace ovk
