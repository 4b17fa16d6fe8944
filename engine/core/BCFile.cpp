/*
 * Gives the engine one file object over a local file, a device node or a remote file; the
 * constructor decides whether calls go to the platform layer or to the shared remote client.
 * Engine paths are kept as given and resolved to native ones when needed. Local reads, writes and
 * seeks open a closed file on first use. The double-underscore methods do the work without
 * locking, and Read, Write and Seek hold m_lock around them. Text lines are loaded whole by the
 * first ReadLine() and then served through a cursor.
 */
#include "engine/core/BCFile.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/core/BCNet.h"
#include "platform/Files.h"
#include "platform/Volumes.h"

namespace pf = vemtra::platform;

namespace {

// 2 GiB less one byte, so the byte count fits the unsigned that __Read() takes and the length of a
// line fits an int.
constexpr unsigned long long kMaxLineFileSize = 0x7FFFFFFFull;
// Large reads (a deep scan's 64 MiB chunk) go to the system in pieces of this
// size: a whole multiple of every sector size, small enough that each copy
// out of the page cache stays in the processor's cache.
constexpr unsigned kReadPieceBytes = 4u << 20;

std::string utf8(const BString& text) { return Utf16ToUtf8(text.Buffer(), text.Length()); }

bool startsWithDevicePrefix(const BString& path)
{
    return path.Length() >= 4 && path[0] == u'\\' && path[1] == u'\\' && path[2] == u'.' && path[3] == u'\\';
}

bool isLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// Drive letter named by "\\.\C:..." or "C:...", 0 when the path names none.
char16_t driveLetterOf(const BString& path)
{
    // The shortest match, "\\.\C:", has six characters, hence a length above 5 before index 5 is
    // read. "\\.\PhysicalDrive0" has 'h' at index 5 and names no letter.
    if (path.Length() > 5 && startsWithDevicePrefix(path) && path[5] == u':' && isLetter(path[4]))
        return path[4];
    if (path.Length() > 1 && path[1] == u':' && isLetter(path[0]))
        return path[0];
    return 0;
}

const pf::DriveLetter* findLetter(const std::vector<pf::DriveLetter>& letters, char16_t letter)
{
    // The letter has passed isLetter(), so anything from 'a' up is lower case: 'c' is 99, and 99 -
    // 32 gives 67, 'C'.
    const char upper = char(letter >= u'a' ? letter - 32 : letter);
    for (const pf::DriveLetter& d : letters)
        if (d.letter == upper)
            return &d;
    return nullptr;
}

void appendLine(BList<BString>& lines, const BString& line)
{
    if (!line.IsEmpty())
        lines.Append(line);
}

template <typename Unit, typename MakeLine>
void splitLines(const Unit* text, size_t count, BList<BString>& lines, MakeLine make)
{
    // The loop runs on to i == count so that a last line without a line break is kept. Blank lines
    // are dropped, which also makes CR LF count as one break: "a", CR, LF, CR, LF, "b" gives two
    // lines, and line numbers count only what is kept.
    size_t start = 0;
    for (size_t i = 0; i <= count; ++i) {
        if (i == count || text[i] == Unit(13) || text[i] == Unit(10)) {
            if (i > start)
                appendLine(lines, make(text + start, int(i - start)));
            start = i + 1;
        }
    }
}

} // namespace

BFile::BFile(BString path, bool remote) : m_path(path)
{
    if (remote)
        m_remote = BCOPClent::GetInstance();
    RefreshName();
}

// Only the path, the name and the choice of local or remote are carried over. The open handle,
// position and loaded lines are not, so the copy opens the file for itself.
BFile::BFile(const BFile& other) : IBFile(), m_path(other.m_path), m_name(other.m_name)
{
    if (other.m_remote)
        m_remote = BCOPClent::GetInstance();
}

BFile::~BFile()
{
    if (m_open)
        Close();
}

// The object must come from new, as CreateObj() makes it, and must not be touched afterwards.
void BFile::Release() { delete this; }

IBFile* BFile::CreateObj() { return new BFile(*this); }

std::string BFile::nativePath() { return pf::resolveEnginePath(utf8(m_path)); }

// A path with a drive letter gives the device behind that letter, even when it names a file on the
// drive. Other paths count only when they resolve to a device node. Empty for an unknown letter or
// a plain file.
std::string BFile::backingDevice()
{
    if (const char16_t letter = driveLetterOf(m_path)) {
        const auto letters = pf::driveLetters();
        const pf::DriveLetter* d = findLetter(letters, letter);
        return d ? d->devicePath : std::string();
    }
    const std::string native = nativePath();
    return !native.empty() && pf::isDeviceNode(native) ? native : std::string();
}

bool BFile::IsDevicePath() { return startsWithDevicePrefix(m_path); }

bool BFile::Open(BFileAccessMode mode, BDeviceType)
{
    if (isRemote()) {
        m_open = m_remote->BCOpen(utf8(m_path).c_str(), m_remoteHandle);
        if (m_open) {
            m_position = 0;
            m_size = GetDeviceSize();
        }
        return m_open;
    }
    // An open local file keeps the mode it was first opened with, whatever mode is asked for now;
    // changing it takes a Close() first.
    if (m_open)
        return true;
    const bool device = IsDevicePath();
    const std::string native = nativePath();
    if (native.empty())
        return false;
    // Device paths are never created and never opened for writing.
    pf::OpenAccess access = pf::OpenAccess::Read;
    if (mode == BFileReadWrite && !device)
        access = pf::OpenAccess::ReadWrite;
    else if (mode == BFileRead && !device)
        access = pf::OpenAccess::ReadSequential;
    const pf::OpenedFile opened = pf::openFile(native, access);
    if (opened.fd < 0)
        return false;
    // Close() needs the mode to decide whether there is anything to flush.
    m_mode = mode;
    m_fd = opened.fd;
    m_readOnly = opened.readOnly;
    m_open = true;
    m_position = 0;
    uint64_t size = 0;
    if (pf::regularFileSize(m_fd, size))
        m_size = size;
    return true;
}

// The mode matters only when the file is closed. Open() ignores the device type, so the one passed
// here has no effect.
bool BFile::ensureOpen(BFileAccessMode mode) { return m_open || Open(mode, BDeviceImageDisk); }

bool BFile::Close()
{
    bool result = true;
    if (isRemote()) {
        if (m_remoteHandle >= 0)
            result = m_remote->BCClose(m_remoteHandle);
        m_remoteHandle = -1;
    } else if (m_fd >= 0) {
        if (m_mode == BFileReadWrite && !m_readOnly)
            pf::flushFile(m_fd);
        pf::closeFile(m_fd);
        m_fd = -1;
    }
    // The object stays usable, as the next local read opens the file again from position 0. Loaded
    // lines and the line cursor survive.
    m_open = false;
    m_position = 0;
    m_size = 0;
    return result;
}

bool BFile::IsOpen() { return m_open; }

unsigned BFile::__Read(char* buffer, unsigned count)
{
    if (!buffer || count == 0)
        return 0;
    if (isRemote())
        return m_remote->BCRead(m_remoteHandle, buffer, int(count));
    if (!ensureOpen(BFileRead))
        return 0;
    // Asking for 10 MiB takes pieces of 4, 4 and 2 MiB. If only 5 MiB are left, the second piece
    // returns 1 MiB, the loop stops and 5 MiB is the result. On an error m_position stays where it
    // was, though the buffer may already hold earlier pieces.
    unsigned done = 0;
    while (done < count) {
        const unsigned piece = std::min(count - done, kReadPieceBytes);
        const long long got = pf::readAt(m_fd, buffer + done, piece, m_position + done);
        // An error anywhere fails the whole read, as one read would.
        if (got < 0)
            return 0;
        done += unsigned(got);
        if (unsigned(got) < piece)
            break;
    }
    m_position += done;
    return done;
}

unsigned BFile::__Write(char* buffer, unsigned count)
{
    if (!buffer || count == 0 || isRemote())
        return 0;
    if (!ensureOpen(BFileReadWrite) || m_readOnly)
        return 0;
    // One system write with no retry: a short write returns the smaller count and moves the
    // position by that much, so callers must compare the result with what they asked for.
    const long long put = pf::writeAt(m_fd, buffer, count, m_position);
    if (put <= 0)
        return 0;
    m_position += (unsigned long long)put;
    // Writing 20 bytes at position 90 of a 100-byte file leaves both position and size at 110.
    if (m_position > m_size)
        m_size = m_position;
    return unsigned(put);
}

bool BFile::__Seek(unsigned long long position)
{
    if (isRemote())
        return m_remote->BCSeek(m_remoteHandle, (long long)position);
    if (!ensureOpen(BFileRead))
        return false;
    // Nothing is sent to the system, since readAt() and writeAt() take the offset with each call.
    // A position past the end is therefore accepted here.
    m_position = position;
    return true;
}

unsigned BFile::Read(char* buffer, unsigned count)
{
    m_lock.Lock();
    const unsigned got = __Read(buffer, count);
    m_lock.Unlock();
    return got;
}

unsigned BFile::Read(char* buffer, unsigned count, unsigned long long offset)
{
    if (!buffer || count == 0)
        return 0;
    // One lock covers both the seek and the read; otherwise another thread could move m_position
    // between them. Locally the position ends up after the bytes read.
    m_lock.Lock();
    unsigned got = 0;
    if (isRemote()) {
        got = m_remote->BCReadEx(m_remoteHandle, buffer, int(count), (long long)offset);
    } else if (__Seek(offset)) {
        got = __Read(buffer, count);
    }
    m_lock.Unlock();
    return got;
}

unsigned BFile::Write(char* buffer, unsigned count)
{
    m_lock.Lock();
    const unsigned put = __Write(buffer, count);
    m_lock.Unlock();
    return put;
}

unsigned BFile::Write(char* buffer, unsigned count, unsigned long long offset)
{
    if (!buffer || count == 0 || isRemote())
        return 0;
    m_lock.Lock();
    unsigned put = 0;
    // The read-write open must come before __Seek(), which would open a closed file for reading
    // and leave __Write() with that mode.
    if (ensureOpen(BFileReadWrite) && !m_readOnly && __Seek(offset))
        put = __Write(buffer, count);
    m_lock.Unlock();
    return put;
}

void BFile::Seek(unsigned long long position)
{
    m_lock.Lock();
    __Seek(position);
    m_lock.Unlock();
}

// Takes no lock itself; AtEnd() calls it, and Size(), with m_lock already held.
unsigned long long BFile::Tell()
{
    if (isRemote())
        return m_remote->BCTell(m_remoteHandle);
    if (!ensureOpen(BFileRead))
        return 0;
    return m_position;
}

unsigned long long BFile::Size()
{
    if (isRemote())
        return GetDeviceSize();
    if (!ensureOpen(BFileRead))
        return 0;
    // Asked afresh each time, so growth through another handle is seen. When regularFileSize()
    // fails, the answer is the last m_size, which IsFilterDevice() fills from GetDeviceSize().
    uint64_t size = 0;
    if (pf::regularFileSize(m_fd, size))
        m_size = size;
    return m_size;
}

bool BFile::AtEnd()
{
    m_lock.Lock();
    bool end;
    // Once lines are loaded the cursor decides; before that, the byte position does. A remote file
    // never loads lines, so it never reports its end.
    if (m_lines.count)
        end = m_lineCursor >= m_lines.count;
    else if (isRemote())
        end = false;
    else
        end = Tell() >= Size();
    m_lock.Unlock();
    return end;
}

bool BFile::Resize(unsigned long long size)
{
    if (isRemote() || !ensureOpen(BFileReadWrite) || m_readOnly)
        return false;
    if (!pf::resizeFile(m_fd, size))
        return false;
    // The position moves to the new end, so a following Write() without an offset appends there.
    m_position = size;
    m_size = size;
    return true;
}

bool BFile::Delete()
{
    if (isRemote() || IsDevicePath())
        return false;
    if (m_open)
        Close();
    const std::string native = nativePath();
    // The prefix test above misses a device named by its native path; this second test on the
    // resolved path keeps its node from being removed.
    return !pf::isDeviceNode(native) && pf::removeFile(native);
}

bool BFile::IsExist(BString path)
{
    const std::string native = pf::resolveEnginePath(utf8(path));
    return !native.empty() && pf::pathExists(native);
}

// Runs with m_lock held by ReadLine(), hence the unlocked calls. False for a remote, empty,
// oversized or unreadable file.
bool BFile::LoadLines()
{
    if (isRemote())
        return false;
    const unsigned long long size = Size();
    if (size == 0 || size > kMaxLineFileSize)
        return false;
    // Earlier reads may have moved the position, and the lines must start at the first byte.
    __Seek(0);
    std::unique_ptr<char[]> buffer(new char[size + 2]());
    const unsigned n = __Read(buffer.get(), unsigned(size));
    if (n == 0)
        return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.get());
    // FF FE marks little-endian UTF-16. An odd last byte is ignored: 7 bytes less the mark leave
    // 5, which make 2 units.
    if (n >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        std::u16string units((n - 2) / 2, u'\0');
        std::memcpy(units.data(), bytes + 2, units.size() * 2);
        splitLines(units.data(), units.size(), m_lines,
                   [](const char16_t* p, int count) { return BString(p, count); });
    } else {
        // A UTF-8 mark is skipped so that it does not become part of the first line.
        const size_t skip = (n >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) ? 3 : 0;
        splitLines(buffer.get() + skip, n - skip, m_lines,
                   [](const char* p, int count) { return BString(p, count); });
    }
    return true;
}

BString BFile::ReadLine()
{
    m_lock.Lock();
    // A failed load, or a file with no text in it, leaves the count at 0, so the next call tries
    // again.
    if (m_lines.count == 0)
        LoadLines();
    BString line;
    if (m_lineCursor < m_lines.count)
        line = m_lines.GetAt(m_lineCursor);
    // The cursor moves on even past the end. Blank lines are not kept, so an empty result means
    // there was no line to give.
    ++m_lineCursor;
    m_lock.Unlock();
    return line;
}

bool BFile::SetLine(unsigned index)
{
    m_lock.Lock();
    // Not checked against the line count: past the last loaded line, ReadLine() gives an empty
    // string. It may be set before the first load, which leaves the cursor alone.
    m_lineCursor = index;
    m_lock.Unlock();
    return true;
}

const char16_t* BFile::Path() { return m_path.Buffer(); }

void BFile::RefreshName()
{
    const unsigned back = m_path.LastIndexOf(u'\\');
    const unsigned slash = m_path.LastIndexOf(u'/');
    unsigned sep = BString::npos;
    // Both kinds of separator may occur in one path and the later one wins: in "C:\dir/a.img" they
    // stand at 2 and 6, so the name is "a.img".
    if (back != BString::npos && slash != BString::npos)
        sep = back > slash ? back : slash;
    else
        sep = back != BString::npos ? back : slash;
    // A path that ends in a separator, such as "C:\", has nothing after it and serves as its own
    // name.
    if (sep == BString::npos || sep + 1 == m_path.Length())
        m_name = m_path;
    else
        m_name = m_path.Mid(sep + 1, BString::npos);
}

const char16_t* BFile::Name()
{
    if (m_name.IsEmpty())
        RefreshName();
    return m_name.Buffer();
}

BString BFile::ShowName()
{
    const BString name(Name());
    const unsigned dot = name.LastIndexOf(u'.');
    // Only the last extension goes, so "disk.tar.gz" becomes "disk.tar". A name whose only dot
    // comes first, such as ".profile", stays whole.
    return (dot == BString::npos || dot == 0) ? name : name.Left(dot);
}

BString BFile::ExName()
{
    const BString name(Name());
    const unsigned dot = name.LastIndexOf(u'.');
    // The dot is part of the result: "a.img" gives ".img".
    return dot == BString::npos ? BString() : name.Mid(dot, BString::npos);
}

BString BFile::GetRootPath()
{
    // The root is built from the letter alone, without checking that such a drive exists. Other
    // paths give the mount point of their device, and a plain file gives an empty string.
    if (const char16_t letter = driveLetterOf(m_path)) {
        const char16_t root[4] = {letter, u':', u'\\', 0};
        return BString(root);
    }
    const std::string device = backingDevice();
    if (device.empty())
        return BString();
    const std::string mountPoint = pf::mountPointOfDevice(device);
    return BString(mountPoint.c_str());
}

bool BFile::NamesDriveLetter(const BString& path) { return driveLetterOf(path) != 0; }

BString BFile::GetVolumeShowName(BString path, BDeviceType type)
{
    if (type == BDeviceRemoteDisk || type == BDeviceRemoteVolume) {
        char16_t buffer[512] = {};
        // The buffer carries the path in and the name out. Stopping at 511 characters keeps the
        // last element zero, so the path stays terminated.
        const unsigned n = path.Length() < 511 ? path.Length() : 511;
        std::memcpy(buffer, path.Buffer(), n * sizeof(char16_t));
        BCOPClent::GetInstance()->BCGetVolumeShowName(buffer, 512);
        return BString(buffer);
    }
    BFile probe(path, false);
    if (probe.GetRootPath().IsEmpty() && probe.backingDevice().empty())
        return BString("UnKnow");
    const std::string device = probe.backingDevice();
    const auto label = device.empty() ? std::nullopt : pf::fileSystemLabel(device);
    return label ? BString(label->c_str()) : BString("UnKnow");
}

// Unlike GetDeviceSize(), this and QueryDiskLength() do not open a closed file; they return false
// and leave `out` untouched.
bool BFile::QueryFileSize(unsigned long long& out)
{
    uint64_t size = 0;
    if (m_fd < 0 || !pf::regularFileSize(m_fd, size))
        return false;
    out = size;
    return true;
}

bool BFile::QueryDiskLength(unsigned long long& out)
{
    uint64_t size = 0;
    if (m_fd < 0 || !pf::blockDeviceSize(m_fd, size))
        return false;
    out = size;
    return true;
}

unsigned long long BFile::GetDeviceSize()
{
    if (isRemote())
        return m_remote->BCSize(m_remoteHandle, OPTypeLength);
    if (!ensureOpen(BFileRead))
        return 0;
    uint64_t size = 0;
    // The block device size is tried first and the file size second, so a disk and an image file
    // both get an answer.
    if (pf::blockDeviceSize(m_fd, size) || pf::regularFileSize(m_fd, size))
        return size;
    return 0;
}

unsigned BFile::GetDeviceSectorSize()
{
    if (isRemote()) {
        // The client refuses sector sizes no disk has; like a local device
        // that cannot tell, the object then answers 512.
        const unsigned size = unsigned(m_remote->BCSize(m_remoteHandle, OPTypeSectorSize));
        return size ? size : 512;
    }
    if (!ensureOpen(BFileRead))
        return 512;
    uint32_t size = 0;
    return pf::logicalSectorSize(m_fd, size) ? size : 512;
}

unsigned long long BFile::GetVolumeSize()
{
    if (isRemote())
        return m_remote->BCSize(m_remoteHandle, OPTypeVolumeSize);
    std::string mountPoint;
    // The mount point comes from the drive table here because GetRootPath() would return the "C:\"
    // form, which is not a native path.
    if (const char16_t letter = driveLetterOf(m_path)) {
        const auto letters = pf::driveLetters();
        if (const pf::DriveLetter* d = findLetter(letters, letter))
            mountPoint = d->mountPoint;
    } else {
        mountPoint = utf8(GetRootPath());
    }
    uint64_t total = 0, available = 0;
    if (pf::volumeSpace(mountPoint, total, available))
        return total;
    // Without file system figures, for instance on an unmounted volume, the whole device's length
    // stands in.
    return GetDeviceSize();
}

// True means the device cannot be opened or has no length. Otherwise the file is left open with
// m_size filled in.
bool BFile::IsFilterDevice()
{
    if (!m_open && !Open(BFileRead, BDeviceImageDisk))
        return true;
    m_size = GetDeviceSize();
    return m_size == 0;
}

bool BFile::IsMobileDevice()
{
    // The remote client is asked only about CD-ROMs, while the local test covers removable and
    // optical drives.
    if (isRemote())
        return m_remote->BCIsCDRom(utf8(m_path).c_str());
    const std::string device = backingDevice();
    return !device.empty() && pf::isRemovableOrOptical(device);
}
