#include "platform/FileAttributes.h"

#include <sys/stat.h>

namespace vemtra::platform {

namespace {

bool nameIsHidden(const std::string& path)
{
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const size_t slash = trimmed.rfind('/');
    const std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    return name.size() > 0 && name[0] == '.' && name != "." && name != "..";
}

} // namespace

FileAttributes readFileAttributes(const std::string& path)
{
    FileAttributes attributes;
    struct stat info {};
    if (path.empty() || ::lstat(path.c_str(), &info) != 0)
        return attributes;
    attributes.exists = true;
    attributes.directory = S_ISDIR(info.st_mode);
    attributes.regularFile = S_ISREG(info.st_mode);
    attributes.reparsePoint = S_ISLNK(info.st_mode);
    attributes.readOnly = (info.st_mode & S_IWUSR) == 0;
    attributes.hidden = nameIsHidden(path);
    attributes.system = false;
    attributes.size = static_cast<uint64_t>(info.st_size);
    attributes.allocatedSize = static_cast<uint64_t>(info.st_blocks) * 512u;
    attributes.modifiedSeconds = static_cast<int64_t>(info.st_mtim.tv_sec);
    return attributes;
}

uint64_t allocatedSize(const std::string& path)
{
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0)
        return 0;
    return static_cast<uint64_t>(info.st_blocks) * 512u;
}

} // namespace vemtra::platform
