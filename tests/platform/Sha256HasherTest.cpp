/*
 * Checks Sha256Hasher against fixed digests, against its own one-call result when the same bytes
 * arrive in pieces, and against the sha256sum program. Helpers supply the hex form, repeatable
 * pseudo-random input and the outside digest. The last test judges a child process by its exit
 * code, since it concerns what still works while a process ends.
 */
#include "platform/Sha256Hasher.h"

#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using vemtra::platform::Sha256Hasher;

namespace {

std::string digestHex(const std::string& message)
{
    return Sha256Hasher::hex(Sha256Hasher::digestOf(message.data(), message.size()));
}

std::vector<char> patternBytes(std::size_t size)
{
    std::vector<char> bytes(size);
    // The start value must not be zero, because zero stays zero through all three shifts. Being
    // fixed, it gives the same bytes on every call, so a failure can be repeated.
    std::uint32_t state = 2463534242u;
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state);
    }
    return bytes;
}

std::string sha256sumOf(const std::vector<char>& bytes)
{
    const auto path = std::filesystem::temp_directory_path() / ("sha256-" + std::to_string(bytes.size()) + "-" + std::to_string(::getpid()));
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before sha256sum reads it.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const std::string command = "sha256sum '" + path.string() + "'";
    std::string out(64, '\0');
    FILE* pipe = popen(command.c_str(), "r");
    const size_t read = pipe ? fread(out.data(), 1, out.size(), pipe) : 0;
    if (pipe)
        pclose(pipe);
    std::filesystem::remove(path);
    // Keeps what was read: the 64 hex digits that precede the file name, or an empty string when
    // the command gave nothing, which matches no digest.
    out.resize(read);
    return out;
}

// Exits with 0 when the library still works in the process's last exit
// handler: a pool thread that hashed may still be ending then.
[[noreturn]] void HashThenExit()
{
    // Exit handlers run in reverse order of registration, so this one, registered before the hash,
    // runs after any that hashing adds. Its _Exit replaces the status 1 below.
    std::atexit([] { std::_Exit(OPENSSL_init_crypto(0, nullptr) == 1 ? 0 : 5); });
    Sha256Hasher::digestOf("abc", 3);
    std::exit(1);
}

} // namespace

TEST(Sha256Hasher, StandardTestMessages)
{
    const struct {
        std::string message;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(digestHex(c.message), c.digest) << c.message.size() << " bytes";
}

TEST(Sha256Hasher, PiecesOfAnySizeGiveTheSameDigestAndFinishStartsANewMessage)
{
    const std::vector<char> bytes = patternBytes(1000);
    const auto whole = Sha256Hasher::digestOf(bytes.data(), bytes.size());
    for (const std::size_t piece : {std::size_t(1), std::size_t(63), std::size_t(64), std::size_t(65), std::size_t(333)}) {
        Sha256Hasher hasher;
        // The second round reuses the hasher with nothing but finish() in between.
        for (int round = 0; round < 2; ++round) {
            for (std::size_t at = 0; at < bytes.size(); at += piece)
                hasher.update(bytes.data() + at, std::min(piece, bytes.size() - at));
            hasher.update(bytes.data(), 0);
            EXPECT_EQ(hasher.messageBytes(), bytes.size());
            EXPECT_EQ(hasher.finish(), whole) << "pieces of " << piece << ", round " << round;
            EXPECT_EQ(hasher.messageBytes(), 0u);
        }
    }
}

TEST(Sha256Hasher, AgreesWithSha256sumAroundBlockAndSegmentBoundaries)
{
    // Padding takes at least 9 bytes, so 55 bytes still fit one 64-byte block (55 + 9 = 64) and 56
    // need a second.
    for (const std::size_t size : {0, 55, 56, 64, 65536, 65537, 131072, 131073, (1 << 20) + 1}) {
        const std::vector<char> bytes = patternBytes(size);
        EXPECT_EQ(Sha256Hasher::hex(Sha256Hasher::digestOf(bytes.data(), bytes.size())), sha256sumOf(bytes)) << size << " bytes";
    }
}

TEST(Sha256Hasher, TheLibraryOutlivesTheExitHandlers)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(HashThenExit(), ::testing::ExitedWithCode(0), "");
}
