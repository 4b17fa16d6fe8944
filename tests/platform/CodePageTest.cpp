/*
 * Checks how a locale name leads to a code page, and which byte strings convert to UTF-16 or are
 * refused.
 */
#include <gtest/gtest.h>

#include "platform/CodePage.h"

namespace pf = vemtra::platform;

TEST(CodePageTest, LocaleGivesTheAnsiCodePage)
{
    // The encoding suffix does not decide: ko_KR.eucKR gives 949 and zh_CN.UTF-8 gives 936. Names
    // without a match, the empty one included, fall back to 1252.
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"zh_CN.UTF-8", 936}, {"zh_TW.UTF-8", 950}, {"zh_HK", 950},     {"ja_JP.UTF-8", 932},
        {"ko_KR.eucKR", 949}, {"ru_RU.UTF-8", 1251}, {"uk_UA", 1251},   {"sr_RS@latin", 1252},
        {"en_US.UTF-8", 1252}, {"de_DE", 1252},      {"C", 1252},       {"", 1252}};
    for (const auto& [locale, codePage] : cases)
        EXPECT_EQ(pf::codePageForLocale(locale), codePage) << locale;
}

TEST(CodePageTest, ConversionFailsAsAWhole)
{
    std::u16string out;
    EXPECT_TRUE(pf::codePageToUtf16(932, "\x82\xa0", out));
    EXPECT_EQ(out, u"\u3042");
    EXPECT_FALSE(pf::codePageToUtf16(932, "ab\x82", out)); // cut inside a character
    // Neither the converted "ab" nor the result of the earlier call may remain.
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(pf::codePageToUtf16(1252, "\x81", out)); // undefined in glibc's table
    EXPECT_FALSE(pf::codePageToUtf16(437, "a", out));     // not a supported code page
    // Four bytes give one character above U+FFFF, so two UTF-16 units.
    EXPECT_TRUE(pf::codePageToUtf16(54936, "\x95\x32\x82\x36", out));
    EXPECT_EQ(out, u"\U00020000");
}
