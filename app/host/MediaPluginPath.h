#pragma once

namespace ovk {

// Puts the program folder first among the plug-in paths when a multimedia
// plug-in ships beside the program; otherwise changes nothing.
void configureMediaPluginPath();

} // namespace ovk
