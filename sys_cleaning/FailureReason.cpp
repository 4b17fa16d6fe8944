/*
 * Turns errno values from failed removals into a reason and a sentence for people, and packs such
 * a sentence into a one-line report on a folder that could not be emptied. An error number, plus
 * the change locks of the entry and its folder, becomes a FailureReason, which then becomes text.
 * A StayedReport carrying that text is written as a message and can be parsed back from it.
 * Parsing recognises the reason by its exact wording, so the sentences here are part of the
 * message format as well as display text.
 */
#include "sys_cleaning/FailureReason.h"

#include <cerrno>
#include <charconv>
#include <string_view>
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
        // The folder's flags count only when the entry has none: with both immutable, the entry is
        // named, and the folder shows up once the entry's flag is cleared.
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
    // The prefix must stay at the front of this text, because ReasonStart finds a reason of this
    // kind by it; the rest varies with the error number.
    return kOtherFailurePrefix + (description.rfind("Unknown error", 0) == 0 ? "a reason it does not name" : description);
}

std::string FailureTextForPath(int error, const std::string& path)
{
    vemtra::platform::ChangeLocks entry;
    vemtra::platform::ChangeLocks folder;
    // Only EPERM is told apart by the locks, so for other errors they keep their defaults and no
    // flags are read.
    if (error == EPERM) {
        vemtra::platform::readChangeLocks(path, entry);
        const std::filesystem::path parent = std::filesystem::path(path).parent_path();
        // A bare name such as "a.txt" has an empty parent path, so its folder is the current one.
        vemtra::platform::readChangeLocks(parent.empty() ? std::string(".") : parent.string(), folder);
    }
    return FailureText(FailureReasonOf(error, entry, folder), error);
}

namespace {

// Writer and reader share these pieces, so a new wording changes both together, but messages
// already written with the old one no longer parse.
constexpr std::string_view kEmptiedInPart = "emptied in part: ";
constexpr std::string_view kNothingRemoved = "nothing removed: ";
constexpr std::string_view kFilesRemoved = " files removed, ";
constexpr std::string_view kStayedFirst = " stayed; first to stay: ";

// Reads a decimal number at the front of text and moves past it.
bool TakeNumber(std::string_view& text, uint64_t& number)
{
    // For an unsigned type from_chars takes no sign or leading space, and a number too large for
    // 64 bits is an error; on failure text stays where it was.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end == text.data())
        return false;
    text.remove_prefix(size_t(end - text.data()));
    return true;
}

bool TakeText(std::string_view& text, std::string_view expected)
{
    // substr stops at the end of text, so a text shorter than expected simply compares unequal.
    if (text.substr(0, expected.size()) != expected)
        return false;
    text.remove_prefix(expected.size());
    return true;
}

// Where the reason begins in "PATH: REASON": the reason is one of the texts
// of FailureText, so it is found from the end, whatever the path holds.
size_t ReasonStart(std::string_view text)
{
    // For "/a: b: permission denied", 24 characters, the known ending takes 19, so the reason
    // starts at 24 - 19 + 2 = 7 and the path keeps its own ": ". Other is skipped because its
    // wording has no fixed ending.
    for (const FailureReason reason : kFailureReasons) {
        if (reason == FailureReason::Other)
            continue;
        const std::string known = ": " + FailureText(reason);
        if (text.size() > known.size() && text.substr(text.size() - known.size()) == known)
            return text.size() - known.size() + 2;
    }
    // The last occurrence is taken, since the path before it may hold the same words; a match at 0
    // would leave no path.
    const size_t other = text.rfind(std::string(": ") + kOtherFailurePrefix);
    return other == std::string_view::npos || other == 0 ? std::string_view::npos : other + 2;
}

} // namespace

// With 3 removed and 2 left this gives "emptied in part: 3 files removed, 2 stayed; first to stay:
// /a/b: permission denied". Without partial, filesRemoved is left out and does not survive a round
// trip.
std::string StayedMessage(const StayedReport& report)
{
    std::string message(report.partial ? kEmptiedInPart : kNothingRemoved);
    if (report.partial)
        message.append(std::to_string(report.filesRemoved)).append(kFilesRemoved);
    message.append(std::to_string(report.stayed)).append(kStayedFirst);
    return message.append(report.path).append(": ").append(report.reason);
}

bool ReadStayedMessage(const std::string& message, StayedReport& report)
{
    std::string_view text = message;
    // Parsing fills a local copy, so report is unchanged when false is returned.
    StayedReport read;
    // A failed match consumes nothing, which lets the other opening be tried on the same text.
    read.partial = TakeText(text, kEmptiedInPart);
    if (read.partial ? !(TakeNumber(text, read.filesRemoved) && TakeText(text, kFilesRemoved))
                     : !TakeText(text, kNothingRemoved))
        return false;
    if (!TakeNumber(text, read.stayed) || !TakeText(text, kStayedFirst))
        return false;
    const size_t reason = ReasonStart(text);
    // A start of 3 is the least that leaves one path character before ": ".
    if (reason == std::string_view::npos || reason < 3)
        return false;
    read.path.assign(text.substr(0, reason - 2));
    read.reason.assign(text.substr(reason));
    report = std::move(read);
    return true;
}

} // namespace sys_cleaning
