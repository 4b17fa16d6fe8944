#include "platform/Sha256Hasher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <new>

namespace vemtra::platform {

namespace {

// Hashing runs on pool threads, and the library frees a thread's own state
// as that thread ends, which can still be happening while the process runs
// its exit handlers. The library's exit-time cleanup would free, under such
// a thread, the tables its state points into; so that cleanup is turned off
// and the end of the process frees everything instead. This must be the
// first call into the library.
EVP_MD_CTX* newContext()
{
    static const bool keptUntilExit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
    (void)keptUntilExit;
    return EVP_MD_CTX_new();
}

} // namespace

Sha256Hasher::Sha256Hasher()
    : m_context(newContext())
{
    if (m_context == nullptr)
        throw std::bad_alloc();
    restart();
}

Sha256Hasher::~Sha256Hasher()
{
    EVP_MD_CTX_free(m_context);
}

namespace {

// Fetched once: naming the digest by EVP_sha256() makes the library look the
// implementation up again on every start, which shows when many small files
// are hashed. Kept for the life of the process.
const EVP_MD* Sha256Digest()
{
    static const EVP_MD* const digest = [] {
        const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        return fetched ? fetched : EVP_sha256();
    }();
    return digest;
}

} // namespace

void Sha256Hasher::restart()
{
    // Initialising SHA-256 fails only when the library itself is unusable.
    if (EVP_DigestInit_ex(m_context, Sha256Digest(), nullptr) != 1)
        throw std::bad_alloc();
    m_messageBytes = 0;
}

void Sha256Hasher::update(const void* data, std::uint64_t length)
{
    m_messageBytes += length;
    const auto* bytes = static_cast<const unsigned char*>(data);
    // EVP takes size_t; feed in bounded pieces so no length is ever truncated.
    constexpr std::uint64_t piece = std::uint64_t(1) << 30;
    while (length > 0) {
        const std::uint64_t take = std::min(length, piece);
        EVP_DigestUpdate(m_context, bytes, static_cast<size_t>(take));
        bytes += take;
        length -= take;
    }
}

Sha256Hasher::Digest Sha256Hasher::finish()
{
    Digest digest{};
    unsigned int size = 0;
    EVP_DigestFinal_ex(m_context, digest.data(), &size);
    restart();
    return digest;
}

std::string Sha256Hasher::hex(const Digest& digest)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (const std::uint8_t byte : digest) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0f]);
    }
    return text;
}

Sha256Hasher::Digest Sha256Hasher::digestOf(const void* data, std::uint64_t length)
{
    Sha256Hasher hasher;
    hasher.update(data, length);
    return hasher.finish();
}

} // namespace vemtra::platform
