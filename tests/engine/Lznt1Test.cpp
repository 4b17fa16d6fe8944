/*
 * Checks that ntfs_decompress expands LZNT1 data to the right bytes, zeroes the rest of the output
 * and answers -1 for damaged streams. The tests go through expand, which returns the buffer and
 * hands back the status. Streams written by hand pin the bits of headers and tokens; lzntCompress
 * supplies the longer ones.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "BFileManagerFakes.h"
#include "engine/core/ntfs_compress.h"

namespace lznt1_test {
namespace {

using namespace vemtra_test;

namespace {

using Bytes = std::vector<unsigned char>;

// The buffer starts as 0xCC, so a zero found in it afterwards was written by the decoder.
Bytes expand(Bytes input, unsigned outSize, int& result, unsigned char fill = 0xCC)
{
    Bytes out(outSize, fill);
    result = ntfs_decompress(out.data(), outSize, input.data(), unsigned(input.size()));
    return out;
}

// The header 0xB005 is stored low byte first, and its low twelve bits hold the body length less
// one: six bytes give 5. Flag byte 0x08 makes the fourth item a token, so 3 literals and 12 copied
// bytes make the 15 compared.
TEST(Lznt1, HandEncodedChunksExpand)
{
    // "abc" as literals, then one back-reference of offset 3 and length 12
    // (four offset bits at position 3): token (2 << 12) | 9.
    const Bytes abc = {0x05, 0xB0, 0x08, 'a', 'b', 'c', 0x09, 0x20};
    int result;
    Bytes out = expand(abc, 4096, result);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 15), "abcabcabcabcabc");
    EXPECT_TRUE(std::all_of(out.begin() + 15, out.end(), [](unsigned char b) { return b == 0; }));

    // At position 28 a token has five offset bits and eleven length bits:
    // offset 26, length 4 -> (25 << 11) | 1.
    Bytes wide = {0x00, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 0x00, 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P',
                  0x00, 'Q', 'R', 'S', 'T', '0', '1', '2', '3', 0x10, '4', '5', '6', '7', 0x01, 0xC8};
    // 34 body bytes give 0xB021. Flag 0x10 puts the token after 24 + 4 literals, and 28 - 26 = 2
    // is where 'C' stands.
    const uint16_t header = uint16_t(0xB000 | (wide.size() - 1));
    wide.insert(wide.begin(), {(unsigned char)(header & 0xFF), (unsigned char)(header >> 8)});
    out = expand(wide, 4096, result);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 28), "ABCDEFGHIJKLMNOPQRST01234567");
    EXPECT_EQ(std::string(out.begin() + 28, out.begin() + 32), "CDEF");
}

TEST(Lznt1, RoundTripsCompressedAndStoredChunks)
{
    std::mt19937 random(7);
    Bytes text;
    const char* words[] = {"cluster ", "volume ", "record ", "extent ", "unit "};
    while (text.size() < 3 * 4096 + 100) {
        const char* word = words[random() % 5];
        text.insert(text.end(), word, word + strlen(word));
    }
    // The cut at 12,388 bytes leaves the fourth chunk with 100 bytes of text and 3,996 of noise,
    // and the fifth with 100 of noise.
    text.resize(3 * 4096 + 100);
    Bytes noise(4096);
    for (unsigned char& b : noise)
        b = (unsigned char)random();
    const Bytes input = concat({text, noise});
    const Bytes compressed = lzntCompress(input);
    ASSERT_LT(compressed.size(), input.size());

    int result;
    const Bytes out = expand(compressed, 5 * 4096, result);
    ASSERT_EQ(result, 0);
    EXPECT_TRUE(std::equal(input.begin(), input.end(), out.begin()));
    EXPECT_TRUE(std::all_of(out.begin() + input.size(), out.end(), [](unsigned char b) { return b == 0; }));
}

TEST(Lznt1, OutputPastTheLastChunkIsZeroed)
{
    int result;
    // The zero header ends the stream, so the two bytes after it are not decoded.
    Bytes out = expand({0x00, 0x00, 0x41, 0x42}, 8192, result);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](unsigned char b) { return b == 0; }));

    // 100 decoded bytes, then 3,996 zeros.
    Bytes hundred(100, 'x');
    out = expand(lzntCompress(hundred), 4096, result);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(std::equal(hundred.begin(), hundred.end(), out.begin()));
    EXPECT_TRUE(std::all_of(out.begin() + 100, out.end(), [](unsigned char b) { return b == 0; }));
}

TEST(Lznt1, CorruptOrOversizedInputFails)
{
    const Bytes block(4096, 'q');
    // 0x3FFE has the compressed bit clear and announces 0xFFE + 1 = 4,095 bytes, one short of a
    // full stored chunk.
    Bytes storedShort = {0xFE, 0x3F};
    storedShort.insert(storedShort.end(), block.begin(), block.begin() + 4095);

    Bytes twoChunks = concat({lzntCompress(block), lzntCompress(block)});

    struct Case {
        const char* what;
        Bytes input;
        unsigned outSize;
    };
    // Token 0x1000 after one literal asks for offset 2; 0x0FFF asks for 4,098 more bytes; header
    // 0xB010 announces 17 body bytes where 3 follow.
    const Case cases[] = {
        {"stored chunk not 4096 bytes", storedShort, 8192},
        {"second chunk has under 4096 bytes of room", twoChunks, 6000},
        {"back-reference before the block", {0x03, 0xB0, 0x02, 'a', 0x00, 0x10}, 4096},
        {"reference at block start", {0x02, 0xB0, 0x01, 0x00, 0x00}, 4096},
        {"copy past 4096 bytes", {0x03, 0xB0, 0x02, 'a', 0xFF, 0x0F}, 4096},
        {"chunk runs past the input", {0x10, 0xB0, 0x00, 'a', 'b'}, 4096},
        {"token cut short", {0x02, 0xB0, 0x02, 'a', 0x01}, 4096},
    };
    for (const Case& c : cases) {
        int result;
        expand(c.input, c.outSize, result);
        EXPECT_EQ(result, -1) << c.what;
    }
}

TEST(Lznt1, TrailingByteAfterLastChunkEndsTheInput)
{
    // One byte cannot hold a two-byte header, so it counts as the end and not as damage.
    Bytes input = lzntCompress(Bytes(50, 'z'));
    input.push_back(0x7F);
    int result;
    const Bytes out = expand(input, 4096, result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out[49], 'z');
}

} // namespace

} // namespace
} // namespace lznt1_test
