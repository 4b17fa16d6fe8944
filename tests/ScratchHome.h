#pragma once

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace vemtra_test {

// Tests that play root started with another user's environment give root's
// own home a scratch tmpfs in a private mount namespace. The checkout may lie
// in that home (a clone under /root): the folder of it below the home is
// mounted back where it was, so the programs under test stay reachable.

// The folder directly below `home` that holds `inside`, or empty when
// `inside` lies elsewhere.
inline std::string FolderToKeepBelow(const std::filesystem::path& home, const std::filesystem::path& inside)
{
    const std::filesystem::path relative = inside.lexically_normal().lexically_relative(home.lexically_normal());
    if (relative.empty() || *relative.begin() == ".." || *relative.begin() == ".")
        return {};
    return (home / *relative.begin()).string();
}

// The folder below root's home that this test program lies in, if any.
inline std::string OwnFolderBelow(const std::filesystem::path& home)
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : FolderToKeepBelow(home, self);
}

// Mounts a scratch tmpfs over `home` in this process's (private) mount
// namespace, keeping `keep` (a folder below it, or empty) in place.
inline bool MountScratchHome(const std::filesystem::path& home, const std::string& keep)
{
    std::string held;
    if (!keep.empty()) {
        held = "/tmp/vemtra-kept-XXXXXX";
        if (!::mkdtemp(held.data()) || ::mount(keep.c_str(), held.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
            return false;
    }
    if (::mount("tmpfs", home.c_str(), "tmpfs", 0, "mode=0700") != 0)
        return false;
    if (held.empty())
        return true;
    std::error_code error;
    std::filesystem::create_directories(keep, error);
    const bool kept = ::mount(held.c_str(), keep.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0;
    ::umount2(held.c_str(), MNT_DETACH);
    ::rmdir(held.c_str());
    return kept;
}

// The same for a command run through `sh -c`: with the home as $1 and the
// folder to keep (or an empty word) as $2, it runs the rest of its words.
inline const char* kScratchHomeScript =
    "mkdir -p \"$1\" || exit 125;"
    " if [ -n \"$2\" ]; then held=$(mktemp -d /tmp/vemtra-kept-XXXXXX) && mount --rbind \"$2\" \"$held\" || exit 125; fi;"
    " mount -t tmpfs -o mode=0700 tmpfs \"$1\" || exit 125;"
    " if [ -n \"$2\" ]; then mkdir -p \"$2\" && mount --rbind \"$held\" \"$2\" && umount -l \"$held\" && rmdir \"$held\""
    " || exit 125; fi;"
    " shift 2 && exec \"$@\"";

} // namespace vemtra_test
