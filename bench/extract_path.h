#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/FileNames.h"

// Where engine-scan writes a found file: names come from scanned media and
// are untrusted, so each one becomes a single plain path component below the
// output folder.
namespace extract_path {

constexpr size_t kMaxComponentBytes = 200;

inline std::string sanitizeComponent(const std::string& name)
{
    std::string out;
    for (unsigned char c : name)
        out.push_back(c < 0x20 || c == 0x7F || c == '/' || c == '\\' ? '_' : char(c));
    out = vemtra::platform::shortenedName(out, kMaxComponentBytes);
    if (out.empty() || out == "." || out == "..")
        out = "_" + out;
    return out;
}

// The folder for a file whose names run from the catalogue root down to the
// file itself (the saver picks the file's own unique name in it); empty when
// a folder on the way is a symbolic link (it could lead out of the output
// folder).
inline std::filesystem::path folderFor(const std::filesystem::path& root, const std::vector<std::string>& names)
{
    namespace fs = std::filesystem;
    if (names.empty())
        return {};
    fs::path folder = root;
    std::error_code error;
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        folder /= sanitizeComponent(names[i]);
        if (fs::is_symlink(fs::symlink_status(folder, error)))
            return {};
    }
    return folder;
}

} // namespace extract_path
