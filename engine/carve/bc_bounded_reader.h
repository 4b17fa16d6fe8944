#pragma once

#include <functional>
#include <vector>

class BCDevice;

// Reads a stretch of a device front to back in blocks for the walks that find
// where a carved file ends: every read is checked against the limit (the
// image's end or the next file's head), so a size field the walk has not yet
// checked can never make it read beyond that stretch.
class BoundedReader {
public:
    // Fills `length` bytes at `offset`; false when they cannot be read.
    using Source = std::function<bool(unsigned long long offset, unsigned char* out, unsigned length)>;

    BoundedReader(Source source, unsigned long long limit);
    BoundedReader(BCDevice* device, unsigned long long limit);

    unsigned long long Limit() const { return m_limit; }
    // True when [at, at + length) lies before the limit.
    bool Holds(unsigned long long at, unsigned long long length) const
    {
        return at <= m_limit && length <= m_limit - at;
    }

    bool Byte(unsigned long long at, unsigned char& byte);
    // `length` bytes at `at`, all before the limit.
    bool Bytes(unsigned long long at, unsigned char* out, unsigned length);
    // The first `value` at or after `from`, before the limit.
    bool Find(unsigned long long from, unsigned char value, unsigned long long& at);
    // The first occurrence of `pattern` that starts at or after `from` and ends before the limit.
    bool Find(unsigned long long from, const char* pattern, unsigned length, unsigned long long& at);

private:
    bool Load(unsigned long long at);

    Source m_source;
    unsigned long long m_limit;
    unsigned long long m_blockStart = 0;
    std::vector<unsigned char> m_block;
    unsigned m_nextBlock = 0;
};
