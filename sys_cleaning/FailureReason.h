#pragma once

#include <cstdint>
#include <string>

#include "platform/FileAttributes.h"

namespace sys_cleaning {

// Why the system refused to remove or move a file, by name: each reason has
// one English text here, which the driver prints and the receipt keeps, and
// one translation in the window.
enum class FailureReason {
    StayedInPlace,      // no error reported, yet the entry is still there
    PermissionDenied,   // EACCES
    NotPermitted,       // EPERM that no flag explains
    Immutable,          // EPERM: the entry is marked immutable
    AppendOnly,         // EPERM: the entry is marked append-only
    FolderImmutable,    // EPERM: the folder holding it is marked immutable
    FolderAppendOnly,   // EPERM: the folder holding it is marked append-only
    InUse,              // EBUSY, ETXTBSY
    ReadOnlyFileSystem, // EROFS
    InputOutput,        // EIO
    NoSpace,            // ENOSPC, EDQUOT
    OutOfResources,     // ENOMEM, EMFILE, ENFILE
    NameTooLong,        // ENAMETOOLONG
    Other,              // any other error: the system's own description
};

inline constexpr FailureReason kFailureReasons[] = {
    FailureReason::StayedInPlace,      FailureReason::PermissionDenied, FailureReason::NotPermitted,
    FailureReason::Immutable,          FailureReason::AppendOnly,       FailureReason::FolderImmutable,
    FailureReason::FolderAppendOnly,   FailureReason::InUse,            FailureReason::ReadOnlyFileSystem,
    FailureReason::InputOutput,        FailureReason::NoSpace,          FailureReason::OutOfResources,
    FailureReason::NameTooLong,        FailureReason::Other,
};

// The reason for an errno; an EPERM is told apart by the flags of the entry
// and of the folder holding it, when they could be read.
FailureReason FailureReasonOf(int error, const vemtra::platform::ChangeLocks& entry = {},
                              const vemtra::platform::ChangeLocks& folder = {});

// The English text of a reason; Other names the system's description of
// the error, never its number.
std::string FailureText(FailureReason reason, int error = 0);

// The text for an errno of a path's removal or move, its flags read now.
std::string FailureTextForPath(int error, const std::string& path);

// Where the text of Other begins; the rest is the system's description.
inline constexpr const char* kOtherFailurePrefix = "the system refused: ";

// What is said of a folder item some entries of which would not go: how much
// of it went, how many entries stayed, the first of them and why.
struct StayedReport {
    bool partial = false; // some of it was removed
    uint64_t filesRemoved = 0;
    uint64_t stayed = 0;
    std::string path;   // the first entry that stayed, in full
    std::string reason; // its FailureText
};

// "emptied in part: N files removed, M stayed; first to stay: PATH: REASON",
// or "nothing removed: M stayed; …" when nothing went.
std::string StayedMessage(const StayedReport& report);

// The report a message of StayedMessage carries; false for any other text.
bool ReadStayedMessage(const std::string& message, StayedReport& report);

} // namespace sys_cleaning
