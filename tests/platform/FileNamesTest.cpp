/*
 * Checks how file names are shortened to a byte limit without splitting a UTF-8 character. The
 * test compares exact results from a table and then checks the size and encoding of each one
 * separately.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/FileNames.h"

namespace pf = vemtra::platform;

namespace {

std::string repeat(const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// Steps from lead byte to lead byte and fails if a sequence runs past the end or lacks a
// continuation byte, which is what a cut inside a character leaves behind.
bool wholeUtf8(const std::string& text)
{
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if (i + length > text.size())
            return false;
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

} // namespace

TEST(FileNames, LongNamesAreCutAtACharacterKeepingTheExtension)
{
    const std::string cjk = "文"; // three bytes of UTF-8
    struct Case {
        std::string name;
        size_t maxBytes;
        std::string expected;
    };
    // The limit counts bytes, not characters: 199 x plus the two-byte é make 201, and a cut at 200
    // would halve the é, so the result stops at 199.
    const Case cases[] = {
        {"report.pdf", 255, "report.pdf"},
        {repeat("x", 255), 255, repeat("x", 255)},
        {repeat("x", 256), 255, repeat("x", 255)},
        // 100 CJK characters: 300 bytes, cut to 83 characters before ".jpg".
        {repeat(cjk, 100) + ".jpg", 255, repeat(cjk, 83) + ".jpg"},
        {repeat(cjk, 100), 255, repeat(cjk, 85)},
        {repeat("x", 199) + "é", 200, repeat("x", 199)},
        // An extension longer than a quarter of the limit is not kept whole.
        {"a." + repeat("y", 300), 255, "a." + repeat("y", 253)},
    };
    for (const Case& c : cases) {
        const std::string shortened = pf::shortenedName(c.name, c.maxBytes);
        EXPECT_EQ(shortened, c.expected) << c.name;
        EXPECT_LE(shortened.size(), c.maxBytes);
        EXPECT_TRUE(wholeUtf8(shortened)) << c.name;
    }
    // The suffix is kept whole and takes 7 bytes. 82 characters give 246 + 7 = 253 bytes, while 83
    // would give 256 and pass 255.
    EXPECT_EQ(pf::fittedName(repeat(cjk, 100), "_12.jpg"), repeat(cjk, 82) + "_12.jpg");
    EXPECT_EQ(pf::fittedName("short", "_1.txt"), "short_1.txt");
}
