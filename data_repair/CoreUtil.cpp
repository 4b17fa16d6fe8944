/*
 * Reads input files, chooses output names and writes outputs, with small text, path and progress
 * helpers beside them. The binary and text writers meet in WriteWith, which hands an open file to
 * a callback and takes a new-file-only or a write-then-rename route by the overwrite flag. The
 * readers that return bytes go through ReadPrefix and OpenForReading. Choosing a path reserves
 * nothing: the name is claimed only when a writer opens it. Failures come back as false or an
 * empty value, mostly with a sentence in the caller's error string, so errno is saved before
 * another call can change it.
 */
#include "CoreUtil.h"
#include "FormatDetection.h"
#include "RunInputs.h"
#include "platform/DirectoryReader.h"
#include "platform/Files.h"
#include "platform/Memory.h"
#include "platform/ReadOnlyFileMapping.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <vector>

#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <new>
#include <system_error>

namespace fs = std::filesystem;

namespace data_repair::common {

namespace {

// Tied to kNumberRoom: "_9999" takes five bytes, so a limit of five digits would need six bytes of
// room there.
constexpr int kMaxNumberedNames = 9999;

// A null error means the caller wants no text. Nothing here clears the string, so on success it
// keeps what it held before.
void SetError(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
}

// Expects a mode already known not to be regular. The text is the tail of a sentence, as in
// "failed to open input file: it is a folder, not a file".
std::string NotRegularReason(mode_t mode)
{
    if (S_ISDIR(mode))
        return "it is a folder, not a file";
    if (S_ISFIFO(mode))
        return "it is a named pipe, not a regular file";
    if (S_ISSOCK(mode))
        return "it is a socket, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "it is a device, not a regular file";
    return "it is not a regular file";
}

// Drops fclose's result, which is fine for reading. The writers close by hand instead, because a
// failed close there can mean lost data.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// A name is taken when anything at all answers to it, a dangling link
// included; a name whose status cannot be read is taken too, so that an
// existing file is never replaced by mistake.
bool NameTaken(const fs::path& path)
{
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    // A name too long for the file system names nothing that could exist.
    if (ec)
        return ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory &&
               ec != std::errc::filename_too_long;
    // Reached when the query gave no error: a missing name may also be reported through the type
    // alone.
    return status.type() != fs::file_type::not_found && status.type() != fs::file_type::none;
}

// The flush brings a write error such as a full disk out here, while errno still tells the cause,
// and not later at the close. With size 0 data is not touched, so it may be null.
bool WriteAll(std::FILE* file, const std::uint8_t* data, std::size_t size)
{
    if (size > 0 && std::fwrite(data, 1, size, file) != size)
        return false;
    return std::fflush(file) == 0 && !std::ferror(file);
}

using FileWriter = std::function<bool(std::FILE*)>;

// Writes to a name that must not exist yet. The "x" in the open mode makes the check and the
// creation one step, so a file that appears after the name was chosen is refused, not overwritten.
bool WriteExclusive(const fs::path& path, const FileWriter& write, std::string* error)
{
    std::FILE* raw = std::fopen(path.c_str(), "wbx");
    if (!raw) {
        // Saved first, since NameTaken asks the file system and may change errno.
        const int reason = errno;
        SetError(error, NameTaken(path) ? "output file already exists" : WithReason("failed to open output file", reason));
        return false;
    }
    // Cleared so that a callback failing without an errno is not reported with an older, unrelated
    // reason; the close's errno is tried next, and with 0 the message carries no reason.
    errno = 0;
    const bool written = write(raw);
    int reason = errno;
    const bool closed = std::fclose(raw) == 0;
    if (written && closed)
        return true;
    if (reason == 0)
        reason = errno;
    // The exclusive open proves this run created the file, so removing it cannot delete someone
    // else's.
    std::error_code ec;
    fs::remove(path, ec);
    SetError(error, WithReason("failed to write output file", reason));
    return false;
}

// Fills a temporary file and renames it over the target, so an earlier output stays whole until
// the new one is complete. The temporary lies in the target's own folder because a rename cannot
// cross file systems.
bool WriteReplacing(const fs::path& path, const FileWriter& write, std::string* error)
{
    const fs::path folder = path.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path temporary =
            folder / ("." + path.filename().string() + ".part" + std::to_string(vemtra::platform::processId()) + "_" +
                      std::to_string(attempt));
        std::FILE* raw = std::fopen(temporary.c_str(), "wbx");
        if (!raw) {
            const int reason = errno;
            // Only a name already in use is worth another attempt; a missing folder or a refused
            // permission would fail the same way each time.
            if (NameTaken(temporary))
                continue;
            SetError(error, WithReason("failed to open output file", reason));
            return false;
        }
        errno = 0;
        const bool written = write(raw);
        int reason = errno;
        const bool closed = std::fclose(raw) == 0;
        if (reason == 0)
            reason = errno;
        std::error_code ec;
        if (written && closed) {
            fs::rename(temporary, path, ec);
            if (!ec)
                return true;
            // Taken out of ec before the remove below overwrites it.
            reason = ec.value();
        }
        fs::remove(temporary, ec);
        SetError(error, WithReason("failed to write output file", reason));
        return false;
    }
    SetError(error, "failed to open output file");
    return false;
}

// A failure to create the folders is ignored here, because the open that follows then fails and
// reports a reason.
bool WriteWith(const fs::path& path, const FileWriter& write, std::string* error, bool overwrite)
{
    std::error_code ignored;
    if (path.has_parent_path())
        fs::create_directories(path.parent_path(), ignored);
    return overwrite ? WriteReplacing(path, write, error) : WriteExclusive(path, write, error);
}

bool WriteBytes(const fs::path& path, const std::uint8_t* data, std::size_t size, std::string* error,
                bool overwrite)
{
    return WriteWith(path, [&](std::FILE* file) { return WriteAll(file, data, size); }, error, overwrite);
}

// A large piece that lies in a mapped input is copied file to file: the
// kernel then moves page-cache pages itself instead of reading each page
// through our mapping, which costs a fault per page on some virtual machines.
// Small pieces stay plain writes, where a call per piece would cost more.
constexpr std::uint64_t kFileCopyMinimum = 64 * 1024;

// Chooses the route for one piece: from its source descriptor, from the file behind a mapping, or
// from memory. With a sourceFd of 0 or more, data is not read.
bool WritePiece(const OutputPiece& piece, int fd)
{
    if (piece.sourceFd >= 0)
        return vemtra::platform::copyRange(piece.sourceFd, piece.fileOffset, piece.length, fd);
    if (piece.length >= kFileCopyMinimum) {
        if (const auto range = vemtra::platform::ReadOnlyFileMapping::FileRangeOf(piece.data, piece.length))
            return vemtra::platform::copyRange(range->fd, range->offset, piece.length, fd);
    }
    return vemtra::platform::writeAll(fd, piece.data, piece.length);
}

// Written through the descriptor: stdio would not see what copy_file_range
// adds behind its back.
// Runs of small pieces are gathered into one buffer and written with one
// call: a rebuilt archive of thousands of members is thousands of pieces of
// a few dozen bytes, and a call per piece costs far more than the copy.
bool WritePieces(std::FILE* file, const std::vector<OutputPiece>& pieces)
{
    // Anything stdio still holds must reach the file before the descriptor is used directly, or it
    // would land after the pieces.
    if (std::fflush(file) != 0)
        return false;
    const int fd = ::fileno(file);
    constexpr std::size_t kGathered = std::size_t(1) << 20;
    ByteBuffer gathered;
    const auto flush = [&] {
        const bool written = gathered.empty() || vemtra::platform::writeAll(fd, gathered.data(), gathered.size());
        gathered.clear();
        return written;
    };
    for (const OutputPiece& piece : pieces) {
        if (piece.sourceFd < 0 && piece.length < kFileCopyMinimum) {
            // Keeps the buffer within 1 MiB: with 1,048,000 bytes gathered, a piece of 1,000 would
            // pass 1,048,576, so the buffer is written first. A gathered piece is under 64 KiB and
            // so fits an emptied buffer.
            if (gathered.size() + piece.length > kGathered && !flush())
                return false;
            gathered.insert(gathered.end(), piece.data, piece.data + piece.length);
            continue;
        }
        // The gathered bytes come before this piece in the output, so they have to be written
        // before it.
        if (!flush() || !WritePiece(piece, fd))
            return false;
    }
    return flush();
}

// Opens a regular file for reading and gives its size. The open does not
// wait: a named pipe with no writer would otherwise hold the repair for ever,
// and a path swapped for one after a status query is caught by the check on
// the open descriptor.
FileHandle OpenForReading(const fs::path& path, std::uint64_t* size, std::string* error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        SetError(error, WithReason("failed to open input file", errno));
        return nullptr;
    }
    // Until fdopen succeeds the descriptor belongs to no object, so each failing path below closes
    // it by hand, after errno has gone into the message.
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        SetError(error, WithReason("failed to read input size", errno));
        ::close(fd);
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
        SetError(error, "failed to open input file: " + NotRegularReason(info.st_mode));
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // From here the handle owns the descriptor and closes it; O_NONBLOCK was only needed for the
    // open and is off again by now.
    FileHandle file(::fdopen(fd, "rb"));
    if (!file) {
        SetError(error, WithReason("failed to open input file", errno));
        ::close(fd);
        return nullptr;
    }
    *size = std::uint64_t(info.st_size);
    return file;
}

// Reads the first limit bytes, or the whole file if it is shorter. An empty buffer means either
// failure or an empty file; only the error text tells them apart.
ByteBuffer ReadPrefix(const fs::path& path, std::uint64_t limit, std::string* error)
{
    std::uint64_t size = 0;
    FileHandle file = OpenForReading(path, &size, error);
    if (!file)
        return {};
    const std::uint64_t wanted = std::min(size, limit);
    // The bound applies to the bytes wanted, not to the file: a 64 KiB head of a file larger than
    // memory still passes.
    if (wanted > MaxInputBytes()) {
        SetError(error, "input file is too large to be read into memory");
        return {};
    }
    ByteBuffer bytes;
    try {
        // Reserving first lets the huge-page advice reach the memory before resize touches it, and
        // resize then needs no reallocation.
        ReserveBuffer(&bytes, wanted);
        bytes.resize(std::size_t(wanted));
    } catch (const std::bad_alloc&) {
        SetError(error, "not enough memory to read input file");
        return {};
    }
    // A short count fails too: the file may have shrunk since its size was taken, and a partly
    // filled buffer must not pass as its content.
    if (wanted > 0 && std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
        SetError(error, std::ferror(file.get()) ? WithReason("failed to read input file", errno)
                                                : std::string("failed to read input file"));
        return {};
    }
    return bytes;
}

} // namespace

std::string SystemReason(int errorNumber)
{
    std::string reason = std::generic_category().message(errorNumber);
    // "Permission denied" reads "permission denied" inside a sentence; a
    // reason starting with an abbreviation keeps its capitals.
    if (reason.size() > 1 && reason[0] >= 'A' && reason[0] <= 'Z' && !(reason[1] >= 'A' && reason[1] <= 'Z'))
        reason[0] = char(reason[0] - 'A' + 'a');
    return reason;
}

// An errorNumber of 0 means no reason is known. With ENOENT, "failed to open input file" becomes
// "failed to open input file: no such file or directory".
std::string WithReason(const std::string& text, int errorNumber)
{
    return errorNumber == 0 ? text : text + ": " + SystemReason(errorNumber);
}

// Changes only A to Z, whatever the locale. The bytes of multi-byte UTF-8 characters are all above
// 0x7F and stay as they are.
std::string ToLowerAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

// Gives the last extension without its dot: "a.tar.GZ" gives "gz". A name such as ".profile" or
// "name." gives an empty string.
std::string ExtensionLower(const fs::path& path)
{
    const std::string extension = path.filename().extension().string();
    return extension.size() > 1 ? ToLowerAscii(extension.substr(1)) : std::string();
}

// A path ending in a slash has no file name and so no stem; the fallback keeps output names from
// starting with the suffix alone.
std::string StemString(const fs::path& path)
{
    const std::string stem = path.filename().stem().string();
    return stem.empty() ? "repaired" : stem;
}

// Gives 0 for a missing path, a folder or a failed query, which a caller cannot tell from an empty
// file.
std::uint64_t PathSize(const fs::path& path)
{
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return 0;
    const std::uintmax_t size = fs::file_size(path, ec);
    return ec ? 0 : std::uint64_t(size);
}

bool CopyFile(const fs::path& source, const fs::path& destination, bool overwrite, std::string* error)
{
    std::error_code ec;
    if (destination.has_parent_path())
        fs::create_directories(destination.parent_path(), ec);
    // A folder that could not be created is not reported itself; the copy then fails with its own
    // reason.
    ec.clear();
    const bool copied = fs::copy_file(
        source, destination, overwrite ? fs::copy_options::overwrite_existing : fs::copy_options::none, ec);
    if (copied && !ec)
        return true;
    SetError(error, ec ? ec.message() : "failed to copy file");
    return false;
}

// Overwrite replaces earlier outputs, never a file the run itself reads.
fs::path UniqueOutputPath(const fs::path& path, bool overwrite, std::string* error)
{
    // A name passes when nothing has it, or when overwriting is allowed and the run does not hold
    // it as an input. The numbered candidates go through the same test.
    const auto free = [overwrite](const fs::path& candidate) {
        return !NameTaken(candidate) || (overwrite && !RunInputsScope::Holds(candidate));
    };
    if (free(path))
        return path;
    const fs::path folder = path.parent_path();
    const std::string stem = path.filename().stem().string();
    const std::string extension = path.filename().extension().string();
    // Numbers go before the extension: if "a.jpg" is refused, "a_1.jpg" is tried, then "a_2.jpg".
    for (int n = 1; n <= kMaxNumberedNames; ++n) {
        fs::path candidate = folder / (stem + "_" + std::to_string(n) + extension);
        if (free(candidate))
            return candidate;
    }
    SetError(error, "no free output file name");
    return {};
}

namespace {

// The longest name a Linux file system takes, in bytes, less the room a
// numbered name ("_9999") needs.
constexpr std::size_t kMaxNameBytes = 255;
constexpr std::size_t kNumberRoom = 5;

// The stem cut so that stem + tail fits a file name, at a UTF-8 character
// boundary.
std::string FittingStem(std::string stem, const std::string& tail)
{
    const std::size_t room = kMaxNameBytes - kNumberRoom;
    if (stem.size() + tail.size() <= room)
        return stem;
    // With the 13-byte tail "_repaired.jpg" the room is 250 and keep is 237. A tail that fills the
    // room alone leaves an empty stem.
    std::size_t keep = tail.size() >= room ? 0 : room - tail.size();
    // stem[keep] is the first byte to be dropped. If it is a continuation byte (10xxxxxx), the cut
    // would split a character, so it moves back to the lead byte: "é" is C3 A9, and a cut before
    // A9 moves to before C3.
    while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80)
        --keep;
    stem.resize(keep);
    return stem;
}

} // namespace

// Builds folder, stem, suffix and extension into a path, then lets UniqueOutputPath find a usable
// name. The extension is given without a dot, and an empty one keeps the input's: "/a/b.JPG" with
// suffix "_fixed" gives "/a/b_fixed.JPG". An empty result means failure.
fs::path ResolveOutputPath(const std::string& input, const std::string& outputDirectory,
                           const std::string& outputName, const std::string& suffix, const std::string& extension,
                           bool overwrite, std::string* error)
{
    const fs::path inputPath(input);
    fs::path candidate;
    if (!outputName.empty()) {
        // A given name is taken as a path as it stands; outputDirectory, suffix and extension then
        // play no part.
        candidate = fs::path(outputName);
    } else {
        const fs::path folder = outputDirectory.empty() ? inputPath.parent_path() : fs::path(outputDirectory);
        // An output in the input's own format keeps the name the user gave
        // that format: a repaired .opus file stays .opus, not .ogg.
        const std::string inputExtension = ExtensionLower(inputPath);
        const std::string extensionPart =
            extension.empty() ? inputPath.filename().extension().string()
                              : "." + (SameFormat(inputExtension, extension) ? inputExtension : extension);
        // A long input name leaves no room for the suffix: its stem is cut.
        const std::string tail = suffix + extensionPart;
        const fs::path name(FittingStem(StemString(inputPath), tail) + tail);
        candidate = folder.empty() ? name : folder / name;
    }
    fs::path result = UniqueOutputPath(candidate, overwrite, error);
    if (result.empty())
        return result;
    std::error_code ec;
    // Compares the files themselves, not the spelling, so a link or another path to the input is
    // caught. An output that does not exist yet cannot be equivalent and passes.
    if (fs::equivalent(result, inputPath, ec) && !ec) {
        SetError(error, "output path is the input file");
        return {};
    }
    return result;
}

// Matches without recursion by remembering the latest star. For "*.jp?" and "a.jp.jpg", the star
// first gives up "a" and ".jp." matches, but text is left over; the star then takes more until
// ".jpg" fits the end. A "?" stands for one byte, not one UTF-8 character.
bool WildcardMatch(const std::string& patternText, const std::string& text)
{
    const std::string pattern = ToLowerAscii(patternText);
    const std::string subject = ToLowerAscii(text);
    std::size_t p = 0, t = 0;
    std::size_t star = std::string::npos, starText = 0;
    while (t < subject.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == subject[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            starText = t;
        } else if (star != std::string::npos) {
            // Mismatch after a star: let the star take one more byte and retry the pattern just
            // behind it.
            p = star + 1;
            t = ++starText;
        } else {
            return false;
        }
    }
    // Stars left at the end can match nothing, so they do not prevent a match.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// Leaves extension empty; a caller that needs it has to fill it in.
FileRef MakeFileRef(const std::string& path)
{
    FileRef ref;
    ref.path = path;
    ref.fileName = fs::path(path).filename().string();
    return ref;
}

// The size is read from disk at this moment, so call it once the file is written; earlier the size
// would be 0.
OutputArtifact MakeArtifact(const fs::path& path, const std::string& kind, const std::string& description)
{
    return OutputArtifact{path.string(), kind, description, PathSize(path)};
}

// The answer of OnProgress is dropped, so a stop request is seen only by asking Cancelled.
void ReportProgress(IProgress* progress, RepairCategory category, const std::string& phase, const std::string& path,
                    std::uint64_t current, std::uint64_t total)
{
    if (progress)
        progress->OnProgress(Progress{category, phase, path, current, total});
}

bool Cancelled(IProgress* progress)
{
    return progress && progress->IsCancelled();
}

// A quarter of physical memory: 16 GiB allows 4 GiB. Where the amount is unknown (0) there is no
// limit.
std::uint64_t MaxInputBytes()
{
    const std::uint64_t physical = vemtra::platform::physicalMemoryBytes();
    return physical == 0 ? ~std::uint64_t(0) : physical / 4;
}

// Only changes capacity, not size. It throws when memory runs out, which ReadPrefix turns into an
// error text.
void ReserveBuffer(ByteBuffer* buffer, std::uint64_t capacity)
{
    buffer->reserve(std::size_t(capacity));
    constexpr std::size_t kSmallestAdvised = std::size_t(16) << 20;
    if (buffer->capacity() >= kSmallestAdvised)
        vemtra::platform::adviseHugePages(buffer->data(), buffer->capacity()); // advice only: failure changes nothing
}

// Lends the open descriptor to read for the length of the call; it is closed on return, by
// exception too, so read must neither close nor keep it. An empty result can mean the open failed.
std::optional<RepairItemReport> ReadOpenedFile(const std::string& path, const OpenedFileReader& read)
{
    vemtra::platform::EntryStatus status;
    const int fd = vemtra::platform::openRegularForReading(path, &status);
    if (fd < 0)
        return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { vemtra::platform::closeFile(fd); }
    } closer{fd};
    return read(fd, status.size);
}

ByteBuffer ReadBinaryFile(const fs::path& path, std::string* error)
{
    return ReadPrefix(path, ~std::uint64_t(0), error);
}

ByteBuffer ReadBinaryHead(const fs::path& path, std::uint64_t maxBytes, std::string* error)
{
    return ReadPrefix(path, maxBytes, error);
}

bool WriteBinaryFile(const fs::path& path, const ByteBuffer& bytes, std::string* error, bool overwrite)
{
    return WriteBytes(path, bytes.data(), bytes.size(), error, overwrite);
}

bool WriteBinaryPieces(const fs::path& path, const std::vector<OutputPiece>& pieces, std::string* error,
                       bool overwrite)
{
    return WriteWith(path, [&](std::FILE* file) { return WritePieces(file, pieces); }, error, overwrite);
}

// The producer receives a function that writes one block and returns false on failure. It must
// pass that failure on as its own result, or a cut-short file would count as written.
bool WriteBinaryStream(const fs::path& path, const ByteProducer& produce, std::string* error, bool overwrite)
{
    return WriteWith(
        path,
        [&](std::FILE* file) {
            return produce([file](const std::uint8_t* data, std::size_t size) { return WriteAll(file, data, size); });
        },
        error, overwrite);
}

bool WriteTextFile(const fs::path& path, const std::string& text, std::string* error, bool overwrite)
{
    return WriteBytes(path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), error, overwrite);
}

// Drops the error text: an unreadable file and an empty one both give an empty string.
std::string ReadTextFile(const fs::path& path)
{
    std::string error;
    const ByteBuffer bytes = ReadBinaryFile(path, &error);
    return std::string(bytes.begin(), bytes.end());
}

} // namespace data_repair::common
