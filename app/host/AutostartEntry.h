#pragma once

#include <QString>

namespace ovk {

// Start with the session: an XDG autostart entry in the user's configuration
// folder stands in for the Windows Run value.
class AutostartEntry {
public:
    // "$XDG_CONFIG_HOME/autostart/vemtra.desktop"
    static QString path();
    static bool write(const QString& executablePath);
    static bool remove();
    // The Exec value that starts `executablePath` with no arguments, quoted
    // and escaped by the Desktop Entry rules.
    static QString execValue(const QString& executablePath);
};

} // namespace ovk
