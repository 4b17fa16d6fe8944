#pragma once

#include <string>

namespace vemtra::platform {

// A lock file that says a process still owns what holds it: the lock goes
// with the process however it ends (a kill included), so a later start can
// tell a folder left behind from one in use.
// Makes path (never through a link) and locks it: the open descriptor, which
// holds the lock until it is closed, or -1.
int holdOwnerLock(const std::string& path);
// Whether a live process holds the lock at path; false when there is no lock
// file or nobody holds it.
bool ownerLockHeld(const std::string& path);

} // namespace vemtra::platform
