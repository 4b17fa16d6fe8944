#include "sys_cleaning/FailureReason.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace sys_cleaning {

FailureReason FailureReasonOf(int error, const vemtra::platform::ChangeLocks& entry,
                              const vemtra::platform::ChangeLocks& folder)
{
    switch (error) {
    case 0:
        return FailureReason::StayedInPlace;
    case EACCES:
        return FailureReason::PermissionDenied;
    case EPERM:
        // Removing a name changes its folder as well as the entry: either
        // one's flags can forbid it.
        if (entry.immutable)
            return FailureReason::Immutable;
        if (entry.appendOnly)
            return FailureReason::AppendOnly;
        if (folder.immutable)
            return FailureReason::FolderImmutable;
        if (folder.appendOnly)
            return FailureReason::FolderAppendOnly;
        return FailureReason::NotPermitted;
    case EBUSY:
    case ETXTBSY:
        return FailureReason::InUse;
    case EROFS:
        return FailureReason::ReadOnlyFileSystem;
    case EIO:
        return FailureReason::InputOutput;
    case ENOSPC:
    case EDQUOT:
        return FailureReason::NoSpace;
    case ENOMEM:
    case EMFILE:
    case ENFILE:
        return FailureReason::OutOfResources;
    case ENAMETOOLONG:
        return FailureReason::NameTooLong;
    default:
        return FailureReason::Other;
    }
}

std::string FailureText(FailureReason reason, int error)
{
    switch (reason) {
    case FailureReason::StayedInPlace:
        return "file is locked or could not be removed";
    case FailureReason::PermissionDenied:
        return "permission denied";
    case FailureReason::NotPermitted:
        return "operation not permitted";
    case FailureReason::Immutable:
        return "it is marked immutable; chattr -i clears it";
    case FailureReason::AppendOnly:
        return "it is marked append-only; chattr -a clears it";
    case FailureReason::FolderImmutable:
        return "the folder holding it is marked immutable; chattr -i on that folder clears it";
    case FailureReason::FolderAppendOnly:
        return "the folder holding it is marked append-only; chattr -a on that folder clears it";
    case FailureReason::InUse:
        return "file is being used by another process";
    case FailureReason::ReadOnlyFileSystem:
        return "the file system is mounted read-only";
    case FailureReason::InputOutput:
        return "the disk reported an input/output error";
    case FailureReason::NoSpace:
        return "no space left on the device";
    case FailureReason::OutOfResources:
        return "the system ran out of memory or open files";
    case FailureReason::NameTooLong:
        return "the name is too long";
    case FailureReason::Other:
        break;
    }
    // The C library describes a value it does not know by its number.
    const std::string description = std::generic_category().message(error);
    return kOtherFailurePrefix + (description.rfind("Unknown error", 0) == 0 ? "a reason it does not name" : description);
}

std::string FailureTextForPath(int error, const std::string& path)
{
    vemtra::platform::ChangeLocks entry;
    vemtra::platform::ChangeLocks folder;
    if (error == EPERM) {
        vemtra::platform::readChangeLocks(path, entry);
        const std::filesystem::path parent = std::filesystem::path(path).parent_path();
        vemtra::platform::readChangeLocks(parent.empty() ? std::string(".") : parent.string(), folder);
    }
    return FailureText(FailureReasonOf(error, entry, folder), error);
}

} // namespace sys_cleaning
