/*
 * Shows a section of an already open QIODevice to the engine as a BFile, with positions counted
 * from the section's start. Open() and Close() do not touch the device, so opening it and placing
 * it before a sequential read remain the caller's work. A negative window length lets the section
 * end wherever the device currently ends, so it grows while data is written.
 */
#include "app/recovery/scanstate/ScanStateFile.h"

#include <QCryptographicHash>
#include <QIODevice>
#include <algorithm>
#include <limits>

namespace ovk::scanstate {

ScanStateFile::ScanStateFile(QIODevice& device, long long windowStart, long long windowLength,
                             QCryptographicHash* hash, std::function<bool()> cancelCheck)
    : BFile(BString("scan-state"), false), m_device(device), m_windowStart(windowStart),
      m_windowLength(windowLength), m_hash(hash), m_cancelCheck(std::move(cancelCheck))
{
}

long long ScanStateFile::effectiveLength() const
{
    if (m_windowLength >= 0)
        return m_windowLength;
    return std::max<long long>(0, m_device.size() - m_windowStart);
}

long long ScanStateFile::relativePosition() const { return m_device.pos() - m_windowStart; }

bool ScanStateFile::moveTo(unsigned long long offset)
{
    // The limit is compared by subtraction, because adding the window start first could overflow.
    // An offset beyond it leaves the device where it was.
    const unsigned long long limit = quint64(std::numeric_limits<long long>::max());
    if (m_windowStart < 0 || offset > limit - quint64(m_windowStart))
        return false;
    return m_device.seek(m_windowStart + (long long)offset);
}

bool ScanStateFile::Open(BFileAccessMode, BDeviceType) { return m_device.isOpen(); }

bool ScanStateFile::IsOpen() { return m_device.isOpen(); }

bool ScanStateFile::Close() { return true; }

bool ScanStateFile::Resize(unsigned long long) { return false; }

bool ScanStateFile::Delete() { return false; }

bool ScanStateFile::AtEnd() { return std::max<long long>(0, relativePosition()) >= effectiveLength(); }

void ScanStateFile::Seek(unsigned long long position) { moveTo(position); }

unsigned long long ScanStateFile::Tell() { return quint64(std::max<long long>(0, relativePosition())); }

unsigned long long ScanStateFile::Size() { return quint64(effectiveLength()); }

unsigned ScanStateFile::Read(char* buffer, unsigned count)
{
    // A cancelled read looks like a short read to the engine, which ends its work through its
    // usual failure path.
    if (m_cancelCheck && m_cancelCheck())
        return 0;
    const long long relative = relativePosition();
    const long long length = effectiveLength();
    // A request that does not fit in the window is refused whole: with 10 bytes left, asking for
    // 16 returns 0 and moves nothing.
    if (relative > length || length - std::max<long long>(0, relative) < (long long)count)
        return 0;
    const qint64 got = m_device.read(buffer, count);
    return got < 0 ? 0 : unsigned(got);
}

unsigned ScanStateFile::Read(char* buffer, unsigned count, unsigned long long offset)
{
    moveTo(offset);
    return Read(buffer, count);
}

unsigned ScanStateFile::Write(char* buffer, unsigned count)
{
    const qint64 written = m_device.write(buffer, count);
    if (written < 0)
        return 0;
    // Only bytes the device accepted are hashed, in the order of the calls and not of their
    // offsets.
    if (written > 0 && m_hash)
        m_hash->addData(QByteArrayView(buffer, written));
    return unsigned(written);
}

unsigned ScanStateFile::Write(char* buffer, unsigned count, unsigned long long offset)
{
    moveTo(offset);
    return Write(buffer, count);
}

} // namespace ovk::scanstate
