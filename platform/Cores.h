#pragma once

namespace vemtra::platform {

// The cores this process may run on (a pinned run keeps to its own), at least 1.
unsigned usableCores();

} // namespace vemtra::platform
