/*
 * Stands in for a file or disk in tests, with reads that can be made to fail on demand. The bytes
 * and the failure limits sit behind shared pointers, so a change made through one object reaches
 * its copies, even those a device made earlier. Position, open flag and read-only flag belong to
 * each object. A stream has to be opened before Read or Write will transfer anything.
 */
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/BCFile.h"

namespace vemtra_test {

// An IBFile over bytes in memory. Copies made by CreateObj share the bytes, so
// a device opened on it and its clones read the same data. Reads of a
// chosen range can be made to fail, as a bad sector would.
class MemoryStream final : public IBFile {
public:
    explicit MemoryStream(std::string bytes = {}) : m_bytes(std::make_shared<std::string>(std::move(bytes))) {}

    // Edits through this reference are seen by all copies at once.
    std::string& Bytes() { return *m_bytes; }
    void FailReadsFrom(unsigned long long offset) { *m_failFrom = offset; }
    // Reads that touch [from, to) fail, as a bad stretch in the middle would.
    void FailReadsBetween(unsigned long long from, unsigned long long to)
    {
        *m_badFrom = from;
        *m_badTo = to;
    }

    bool Open(BFileAccessMode, BDeviceType) override
    {
        m_open = true;
        return true;
    }
    unsigned Read(char* buffer, unsigned count) override
    {
        const unsigned got = Read(buffer, count, m_position);
        return got;
    }
    BString ReadLine() override { return BString(); }
    bool SetLine(unsigned) override { return false; }
    unsigned Read(char* buffer, unsigned count, unsigned long long offset) override
    {
        if (!m_open || offset > m_bytes->size())
            return 0;
        // Fails the whole read if any requested byte is bad, and leaves the position alone. With a
        // bad range of 1024 to 1536, 512 bytes at 512 or at 1536 succeed, while 512 bytes at 1000
        // fail.
        if (offset + count > *m_failFrom || (offset < *m_badTo && offset + count > *m_badFrom))
            return 0;
        // Shortens a read at the end: 512 bytes wanted at 900 of 1000 give 100.
        const unsigned n = unsigned(std::min<unsigned long long>(count, m_bytes->size() - offset));
        std::memcpy(buffer, m_bytes->data() + offset, n);
        // A read at an explicit offset moves the position too, so the next sequential read
        // continues after it.
        m_position = offset + n;
        return n;
    }
    unsigned Write(char* buffer, unsigned count) override { return Write(buffer, count, m_position); }
    unsigned Write(char* buffer, unsigned count, unsigned long long offset) override
    {
        if (!m_open || m_readOnly)
            return 0;
        // Writing past the end grows the data and fills the gap with zeros: 10 bytes at 200 in a
        // 100-byte stream make it 210 long.
        if (m_bytes->size() < offset + count)
            m_bytes->resize(offset + count);
        std::memcpy(m_bytes->data() + offset, buffer, count);
        m_position = offset + count;
        return count;
    }
    bool AtEnd() override { return m_position >= m_bytes->size(); }
    void Seek(unsigned long long position) override { m_position = position; }
    unsigned long long Tell() override { return m_position; }
    unsigned long long Size() override { return m_bytes->size(); }
    bool Close() override
    {
        m_open = false;
        return true;
    }
    bool IsOpen() override { return m_open; }
    bool Resize(unsigned long long size) override
    {
        m_bytes->resize(size);
        return true;
    }
    bool Delete() override { return false; }
    const char16_t* Path() override { return u"memory"; }
    const char16_t* Name() override { return u"memory"; }
    BString ExName() override { return BString(); }
    BString ShowName() override { return BString(u"memory"); }
    IBFile* CreateObj() override
    {
        // The copy shares the data but starts closed at position 0, so its user must call Open. It
        // keeps the read-only flag, and the caller has to Release it.
        auto* copy = new MemoryStream(*this);
        copy->m_open = false;
        copy->m_position = 0;
        return copy;
    }
    bool IsFilterDevice() override { return false; }
    bool IsMobileDevice() override { return false; }
    unsigned long long GetDeviceSize() override { return m_bytes->size(); }
    unsigned GetDeviceSectorSize() override { return 512; }
    unsigned long long GetVolumeSize() override { return m_bytes->size(); }
    // Valid only for objects made with new; the pointer is dead afterwards.
    void Release() override { delete this; }

    void SetReadOnly(bool readOnly) { m_readOnly = readOnly; }

private:
    std::shared_ptr<std::string> m_bytes;
    // The largest offset means no limit, and the equal bounds below make an empty bad range, so no
    // read fails by default.
    std::shared_ptr<unsigned long long> m_failFrom = std::make_shared<unsigned long long>(~0ull);
    std::shared_ptr<unsigned long long> m_badFrom = std::make_shared<unsigned long long>(0);
    std::shared_ptr<unsigned long long> m_badTo = std::make_shared<unsigned long long>(0);
    unsigned long long m_position = 0;
    bool m_open = false;
    bool m_readOnly = false;
};

} // namespace vemtra_test
