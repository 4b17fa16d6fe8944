#pragma once

#include <array>
#include <cstdint>
#include <string>

struct evp_md_ctx_st;

namespace vemtra::platform {

// Incremental SHA-256 over libcrypto, so the CPU's SHA instructions are used.
// Feed bytes in pieces of any size; finish() yields the digest and leaves the
// hasher ready for a new message. One hasher serves one thread at a time.
class Sha256Hasher {
public:
    using Digest = std::array<std::uint8_t, 32>;

    Sha256Hasher();
    ~Sha256Hasher();
    Sha256Hasher(const Sha256Hasher&) = delete;
    Sha256Hasher& operator=(const Sha256Hasher&) = delete;

    void update(const void* data, std::uint64_t length);
    Digest finish();
    std::uint64_t messageBytes() const { return m_messageBytes; }

    // 64 lower-case hexadecimal digits, two per byte, high nibble first.
    static std::string hex(const Digest& digest);
    static Digest digestOf(const void* data, std::uint64_t length);

private:
    void restart();

    evp_md_ctx_st* m_context = nullptr;
    std::uint64_t m_messageBytes = 0;
};

} // namespace vemtra::platform
