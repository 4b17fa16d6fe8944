#pragma once

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace vemtra_test {

// The user a test runs programs as when it needs one without root's rights.
inline constexpr unsigned kOrdinaryUser = 65534;

// A fresh folder under /tmp that every user may enter, for what a test runs
// as another user. The checkout, and the build tree in it, may lie in a folder
// only its owner may enter (root's home, a mktemp -d folder): a program run
// from there as another user could not reach its own data, its working folder
// or the next program it starts. Programs and the data they read beside
// themselves are copied here; the folder goes with everything in it at the end.
class ReachableCopy {
public:
    ReachableCopy()
    {
        std::string name = "/tmp/vemtra-reachable-XXXXXX";
        if (!::mkdtemp(name.data()))
            throw std::filesystem::filesystem_error("cannot make a folder other users may enter", "/tmp",
                                                    std::error_code(errno, std::generic_category()));
        path_ = name;
        std::filesystem::permissions(path_, std::filesystem::perms(0755));
    }
    ~ReachableCopy()
    {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    ReachableCopy(const ReachableCopy&) = delete;
    ReachableCopy& operator=(const ReachableCopy&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Copies a program, a file or a folder here, as `name` below this folder
    // (by default its own name), readable by everyone and runnable where it
    // was; returns where the copy lies.
    std::filesystem::path put(const std::filesystem::path& source, const std::filesystem::path& name = {}) const
    {
        namespace fs = std::filesystem;
        const fs::path target = path_ / (name.empty() ? source.filename() : name);
        fs::create_directories(target.parent_path());
        OpenUp(target.parent_path());
        if (fs::is_directory(source))
            fs::copy(source, target, fs::copy_options::recursive);
        else
            fs::copy_file(source, target);
        OpenUp(target);
        if (fs::is_directory(target)) {
            for (const fs::directory_entry& entry : fs::recursive_directory_iterator(target))
                OpenUp(entry.path());
        }
        return target;
    }

    // The command prefix that runs a program as the ordinary user, without
    // other groups, in this folder.
    std::vector<std::string> asOrdinaryUser() const
    {
        const std::string id = std::to_string(kOrdinaryUser);
        return {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "/usr/bin/env",
                "--chdir=" + path_.string()};
    }

private:
    // Everyone may read it, and enter or run it where its owner may.
    static void OpenUp(const std::filesystem::path& path)
    {
        namespace fs = std::filesystem;
        const fs::file_status status = fs::symlink_status(path);
        if (fs::is_symlink(status))
            return;
        fs::perms added = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
        if (fs::is_directory(status) || (status.permissions() & fs::perms::owner_exec) != fs::perms::none)
            added |= fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
        fs::permissions(path, added, fs::perm_options::add);
    }

    std::filesystem::path path_;
};

} // namespace vemtra_test
