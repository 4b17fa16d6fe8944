/*
 * Lets engine code that expects a BFile read or write one section of a QIODevice, with offsets
 * relative to that section. The device and the hash are borrowed, so both must outlive the object.
 */
#pragma once

#include <functional>

#include "engine/core/BCFile.h"

class QCryptographicHash;
class QIODevice;

namespace ovk::scanstate {

// A byte window of an open scan-state file, for the uncompressed snapshot of
// the first container version.
class ScanStateFile : public BFile {
public:
    // The hash may be null, and an empty cancelCheck means that reads are not interrupted.
    ScanStateFile(QIODevice& device, long long windowStart, long long windowLength, QCryptographicHash* hash,
                  std::function<bool()> cancelCheck);

    bool Open(BFileAccessMode mode, BDeviceType type) override;
    unsigned Read(char* buffer, unsigned count) override;
    unsigned Read(char* buffer, unsigned count, unsigned long long offset) override;
    unsigned Write(char* buffer, unsigned count) override;
    unsigned Write(char* buffer, unsigned count, unsigned long long offset) override;
    bool AtEnd() override;
    void Seek(unsigned long long position) override;
    unsigned long long Tell() override;
    unsigned long long Size() override;
    bool Close() override;
    bool IsOpen() override;
    bool Resize(unsigned long long size) override;
    bool Delete() override;

private:
    long long effectiveLength() const;
    long long relativePosition() const;
    // False when the target would overflow the device's signed position or the device cannot seek
    // there.
    bool moveTo(unsigned long long offset);

    QIODevice& m_device;
    long long m_windowStart;
    // Negative while the window has no fixed end; the length then follows the device's size.
    long long m_windowLength;
    QCryptographicHash* m_hash;
    std::function<bool()> m_cancelCheck;
};

} // namespace ovk::scanstate
