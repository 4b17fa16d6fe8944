/*
 * Checks the byte helpers at the edges of a buffer: integer reads and writes in both byte orders,
 * text and slices, and the forward, backward and two-pattern searches. The small cases use fixed
 * buffers with results worked out by hand, many of them one byte inside and one byte outside the
 * end. The search is then compared with std::search on generated buffers, and FindFirstOf with two
 * separate FindBytes calls. Last come buffers of 70 MiB with a pattern placed around multiples of
 * 32 MiB.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "BinaryUtil.h"

using namespace data_repair;
using namespace data_repair::binary;

namespace {
const ByteBuffer kFive = {0x01, 0x02, 0x03, 0x04, 0x05};
}

TEST(ByteHelpers, ReadsGiveZeroWhenTheValueDoesNotFit)
{
    EXPECT_EQ(ReadLe32(ByteBuffer{1, 2, 3}, 0), 0u);
    // Four bytes from offset 1 end exactly at the end of the five, the last place where a 32-bit
    // value fits. From offset 2 one byte is missing, and the result is 0 rather than a value made
    // of the three bytes left. A caller cannot tell this 0 from a stored zero.
    EXPECT_EQ(ReadLe32(kFive, 1), 0x05040302u);
    EXPECT_EQ(ReadBe32(kFive, 1), 0x02030405u);
    EXPECT_EQ(ReadBe32(kFive, 2), 0u);
    EXPECT_EQ(ReadLe16(kFive, 3), 0x0504u);
    EXPECT_EQ(ReadLe16(kFive, 4), 0u);
    EXPECT_EQ(ReadLe16(kFive, 5), 0u);
    EXPECT_EQ(ReadBe64(kFive, std::uint64_t(1) << 63), 0u);
    EXPECT_EQ(ReadLe64(kFive, ~std::uint64_t(0)), 0u);
    const ByteBuffer eight = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(ReadBe64(eight, 0), 0x0102030405060708ull);
    EXPECT_EQ(ReadLe64(eight, 0), 0x0807060504030201ull);
    EXPECT_EQ(ReadBe64(eight, 1), 0u);
}

TEST(ByteHelpers, WritersAppendAndOverwritersStayInside)
{
    ByteBuffer big, little;
    WriteBe32(&big, 0x11223344);
    WriteLe32(&little, 0x11223344);
    EXPECT_EQ(big, (ByteBuffer{0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(little, (ByteBuffer{0x44, 0x33, 0x22, 0x11}));
    WriteLe16(&little, 0xAABB);
    WriteBe64(&big, 1);
    WriteLe64(&little, 1);
    EXPECT_EQ(big.size(), 12u);
    EXPECT_EQ(little.size(), 14u);

    ByteBuffer buffer = kFive;
    // Offset 2 leaves three bytes for a four-byte value. The write is dropped whole, with no
    // partial change and no growth; one byte earlier it fits exactly.
    OverwriteBe32(&buffer, buffer.size() - 3, 0xFFFFFFFF);
    EXPECT_EQ(buffer, kFive);
    OverwriteBe32(&buffer, buffer.size() - 4, 0xA0B0C0D0);
    EXPECT_EQ(buffer, (ByteBuffer{0x01, 0xA0, 0xB0, 0xC0, 0xD0}));
    OverwriteBe64(&buffer, 0, 1);
    EXPECT_EQ(buffer.size(), 5u);
    // The offset is 2^64 - 2, so adding the width of 4 wraps round to 2, which would look like a
    // place inside the buffer. A bounds check has to avoid that sum.
    OverwriteBe32(&buffer, ~std::uint64_t(0) - 1, 0);
    EXPECT_EQ(buffer.size(), 5u);
}

TEST(ByteHelpers, TextsAndSlices)
{
    EXPECT_EQ(ReadAscii(kFive, kFive.size(), 0), "");
    // Text that does not fit is given up entirely: one byte is left at offset 4 and two are asked
    // for, so the result is empty. Slice differs and shortens the request to what is there, as
    // below, where 100 bytes from offset 2 give the last three.
    EXPECT_EQ(ReadAscii(kFive, 4, 2), "");
    const ByteBuffer withZero = {'a', 0, 'b'};
    EXPECT_EQ(ReadAscii(withZero, 0, 3), std::string("a\0b", 3));
    ByteBuffer appended;
    AppendAscii(&appended, "");
    AppendBytes(&appended, {});
    EXPECT_TRUE(appended.empty());
    AppendAscii(&appended, "ab");
    AppendBytes(&appended, ByteBuffer{1});
    EXPECT_EQ(appended, (ByteBuffer{'a', 'b', 1}));

    EXPECT_EQ(Slice(kFive, kFive.size() - 3, 100), (ByteBuffer{3, 4, 5}));
    EXPECT_TRUE(Slice(kFive, kFive.size(), 1).empty());
    EXPECT_TRUE(Slice(kFive, ~std::uint64_t(0), 1).empty());
}

TEST(ByteHelpers, Searches)
{
    const ByteBuffer hay = {1, 2, 3, 1, 2, 3, 1};
    // An empty pattern counts as not found in either direction, whereas std::search would report a
    // match at the start.
    EXPECT_EQ(FindBytes(hay, {}, 0), npos);
    EXPECT_EQ(FindBytes(hay, {1}, hay.size()), npos);
    EXPECT_EQ(FindBytes(hay, {1, 2}, 0), 0u);
    EXPECT_EQ(FindBytes(hay, {1, 2}, 1), 3u);
    EXPECT_EQ(FindBytes(hay, {1, 2}, 4), npos); // the last 1 runs into the end
    EXPECT_EQ(FindBytes(hay, {3, 1}, 0), 2u);
    EXPECT_EQ(FindLastBytes(hay, {1, 2}), 3u);
    EXPECT_EQ(FindLastBytes(hay, hay), 0u);
    ByteBuffer longer = hay;
    longer.push_back(0);
    EXPECT_EQ(FindLastBytes(hay, longer), npos);
    EXPECT_EQ(FindLastBytes(hay, {}), npos);
    EXPECT_EQ(FindLastBytes(hay, {9}), npos);
}

// The block search must find exactly what a plain search finds, wherever the
// pattern lies against the 32-byte blocks and the end of the buffer. A small
// alphabet makes candidates that match at both ends but not in the middle.
TEST(ByteHelpers, FindBytesAgreesWithPlainSearch)
{
    // The fixed seed repeats the same buffers on each run, so the size and start in a failure
    // message are enough to reproduce it.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> letter(0, 3);
    const std::uint8_t alphabet[] = {'f', 'p', 't', 'y'};
    // The sizes crowd around 32 and 64, where a match can end in one block, cross into the next,
    // or fall in the short remainder after the last full block.
    for (const std::size_t size : {0, 1, 3, 31, 32, 33, 34, 35, 63, 64, 65, 66, 67, 100, 257, 1000}) {
        ByteBuffer hay(size);
        for (std::uint8_t& byte : hay)
            byte = alphabet[letter(random)];
        for (const ByteBuffer& pattern : {ByteBuffer{'f'}, ByteBuffer{'f', 'p'}, ByteBuffer{'f', 't', 'y', 'p'},
                                          ByteBuffer{'p', 'y', 't', 'f', 'p'}, ByteBuffer{'y', 'y', 'y', 'y', 'y', 'y'}}) {
            for (std::size_t start = 0; start <= size; ++start) {
                const auto plain = std::search(hay.begin() + std::ptrdiff_t(start), hay.end(), pattern.begin(), pattern.end());
                const std::uint64_t expected = plain == hay.end() ? npos : std::uint64_t(plain - hay.begin());
                ASSERT_EQ(FindBytes(hay, pattern, start), expected) << "size " << size << " start " << start;
            }
        }
        // Two patterns in one pass: the earlier hit, the first listed on a tie.
        const ByteBuffer ftyp = {'f', 't', 'y', 'p'};
        const ByteBuffer shorter = {'f', 't'};
        const ByteBuffer* const both[] = {&ftyp, &shorter};
        for (std::size_t start = 0; start <= size; ++start) {
            const std::uint64_t a = FindBytes(hay, ftyp, start);
            const std::uint64_t b = FindBytes(hay, shorter, start);
            const PatternHit hit = FindFirstOf(hay, both, start);
            // This relies on npos comparing greater than any real position, so that a single hit
            // wins over a miss. Since "ft" begins "ftyp", the shorter pattern is never found later
            // than the longer one; pattern 0 can therefore only win on a tie, which is what checks
            // the order of the list.
            ASSERT_EQ(hit.position, std::min(a, b)) << "size " << size << " start " << start;
            if (hit.position != npos) {
                ASSERT_EQ(hit.pattern, a <= b ? 0u : 1u) << "size " << size << " start " << start;
            }
        }
    }
}

// A search over a buffer of many megabytes (a mapped input) crosses it in
// windows: a pattern that straddles the edge between two windows, or lies
// just past one, is still found where it first (or last) begins.
TEST(ByteHelpers, LargeSearchesFindPatternsAcrossWindowEdges)
{
    constexpr std::uint64_t kMiB = 1ull << 20;
    const ByteBuffer tag = {'m', 'o', 'o', 'v'};
    const ByteBuffer other = {0xFF, 0xD8, 0xFF};
    const ByteBuffer single = {0x3B};
    // With a four-byte tag, 32 MiB - 3 leaves one byte beyond the edge and 32 MiB - 1 leaves
    // three, 32 MiB begins right on it, and 70 MiB - 4 ends on the buffer's last byte.
    for (const std::uint64_t at : {32 * kMiB - 3, 32 * kMiB - 1, 32 * kMiB, 64 * kMiB - 2, 70 * kMiB - 4}) {
        SCOPED_TRACE(at);
        ByteBuffer big(std::size_t(70 * kMiB), 0);
        std::copy(tag.begin(), tag.end(), big.begin() + std::ptrdiff_t(at));
        // A single byte just before the tag gives the one-byte search its own target; for a tag at
        // 32 MiB it is the last byte before the edge.
        big[std::size_t(at - 1)] = 0x3B;
        EXPECT_EQ(FindBytes(big, tag, 0), at);
        EXPECT_EQ(FindBytes(big, tag, 5), at);
        EXPECT_EQ(FindBytes(big, tag, at + 1), npos);
        EXPECT_EQ(FindBytes(big, single, 0), at - 1);
        EXPECT_EQ(FindLastBytes(big, tag), at);
        EXPECT_EQ(FindLastBytes(big, single), at - 1);
        // The pattern listed first does not occur in the buffer, so the hit must carry index 1,
        // the tag's place in the list.
        const ByteBuffer* const patterns[] = {&other, &tag};
        const PatternHit hit = FindFirstOf(big, patterns, 0);
        EXPECT_EQ(hit.position, at);
        EXPECT_EQ(hit.pattern, 1u);
    }
}
