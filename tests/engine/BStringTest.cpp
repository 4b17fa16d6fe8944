/*
 * Pins down BString, a UTF-16 string that is built from UTF-8 or UTF-16 and hands out UTF-8
 * through ToStr. The cases concentrate on results a caller might not expect: out-of-range slices,
 * the reversed sign of Cmp, malformed input, and two number parsers with different rules. Expected
 * values are compared as std::u16string, so length and content are both checked.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/core/BCString.h"

namespace bstring_test {
namespace {

namespace {

std::u16string text(const BString& s) { return std::u16string(s.Buffer(), s.Length()); }

// Indexes and counts past the end are clamped rather than reported: Mid from 5 is empty, Left(10)
// is the whole string, and the character at the length reads as 0. Bytes() counts two per UTF-16
// unit without the terminator, so "abc" gives 6.
TEST(BString, SlicingAnswersOutOfRangeWithNeutralResults)
{
    const BString abc("abc");
    EXPECT_EQ(text(abc.Mid(5, 3)), u"");
    EXPECT_EQ(text(abc.Mid(1, BString::npos)), u"bc");
    EXPECT_EQ(text(abc.Mid(1, 100)), u"bc");
    EXPECT_EQ(text(abc.Mid(1, 1)), u"b");
    EXPECT_EQ(text(abc.Left(10)), u"abc");
    EXPECT_EQ(text(abc.Left(2)), u"ab");
    EXPECT_EQ(text(abc.Right(2)), u"bc");
    EXPECT_EQ(text(abc.Right(7)), u"abc");
    EXPECT_EQ(abc[1], u'b');
    EXPECT_EQ(abc[3], 0);
    EXPECT_TRUE(abc.IsEnd(3));
    EXPECT_TRUE(abc.InString(2));
    EXPECT_EQ(abc.Bytes(), 6u);
}

// The sign is that of argument against object, the reverse of strcmp(this, argument): "b".Cmp("a")
// is negative. Code that sorts with Cmp has to allow for this. A prefix still orders before the
// longer string.
TEST(BString, ComparisonTakesTheArgumentFirst)
{
    EXPECT_LT(BString("b").Cmp(BString("a")), 0);
    EXPECT_GT(BString("a").Cmp(BString("b")), 0);
    EXPECT_EQ(BString("JPG").ICmp(BString("jpg")), 0);
    EXPECT_NE(BString("JPG").Cmp(BString("jpg")), 0);
    EXPECT_LT(BString("ab").Cmp(BString("a")), 0);
}

// An empty search text is treated in two ways: IndexOf does not find it, while IinStr, which
// ignores case, finds it in any string.
TEST(BString, Searching)
{
    const BString s("a.b.txt");
    EXPECT_EQ(s.IndexOf(BString("")), BString::npos);
    EXPECT_EQ(BString("").IndexOf(BString("a")), BString::npos);
    EXPECT_EQ(s.IndexOf(BString(".b")), 1u);
    EXPECT_EQ(s.IndexOf(u'.'), 1u);
    EXPECT_EQ(s.LastIndexOf(u'.'), 3u);
    EXPECT_EQ(s.IndexOf(u'z'), BString::npos);
    EXPECT_EQ(s.Count(u'.'), 2u);
    EXPECT_TRUE(BString::IinStr(u"Holiday.JPG", u"day.jp"));
    EXPECT_TRUE(BString::IinStr(u"abc", u""));
    EXPECT_FALSE(BString::IinStr(u"abc", u"abd"));
}

// The length is an upper limit: 5 cuts off the padding of "EXFAT   ", but a zero byte ends the
// text earlier. Each undecodable byte becomes one U+FFFD and decoding resumes at the next, so the
// z after a lone lead byte \xC3 survives.
TEST(BString, NarrowConstructorDecodesUtf8Leniently)
{
    EXPECT_EQ(text(BString("EXFAT   ", 5)), u"EXFAT");
    EXPECT_EQ(text(BString("ab\0cd", 5)), u"ab");
    EXPECT_EQ(text(BString("gr\xC3\xBC\xC3\x9F")), u"grüß");
    EXPECT_EQ(text(BString("\xE6\x81\xA2\xE5\xA4\x8D")), u"恢复");
    EXPECT_EQ(text(BString("\xF0\x9F\x98\x80")), u"\U0001F600");
    const BString broken("a\xFF\xC3z");
    EXPECT_EQ(text(broken), u"a\uFFFD\uFFFDz");
    EXPECT_TRUE(BString(static_cast<const char*>(nullptr)).IsEmpty());
    EXPECT_EQ(text(BString(u"abcdef", 3)), u"abc");
}

TEST(BString, ToStrRoundTripsAndEmptyIsValid)
{
    BString empty;
    ASSERT_NE(empty.ToStr(), nullptr);
    EXPECT_STREQ(empty.ToStr(), "");
    BString name(u"恢复 \U0001F600.jpg");
    EXPECT_STREQ(name.ToStr(), "\xE6\x81\xA2\xE5\xA4\x8D \xF0\x9F\x98\x80.jpg");
    BString copy(name);
    EXPECT_STREQ(copy.ToStr(), name.ToStr());
}

TEST(BString, BuildingText)
{
    BString s("ab");
    s += BString("cd");
    EXPECT_EQ(text(s), u"abcd");
    EXPECT_EQ(text(s + BString("e")), u"abcde");
    // Appending the character 0 changes nothing, so no terminator ends up inside the text.
    s.Append(0);
    EXPECT_EQ(text(s), u"abcd");
    s.Append(u'!');
    EXPECT_EQ(text(s), u"abcd!");
    EXPECT_EQ(text(BString().Number(255, 16)), u"ff");
    EXPECT_EQ(text(BString().Number(0, 10)), u"0");
    EXPECT_EQ(text(BString().Number(4294967295u, 10)), u"4294967295");
    BString upper("MixEd.jpg");
    upper.Touppercase();
    EXPECT_EQ(text(upper), u"MIXED.JPG");
    BString self("x");
    self = self;
    EXPECT_EQ(text(self), u"x");
}

// Output is formatted into a limited space and cut, not extended: 5000 characters leave 4095.
TEST(BString, SprintfKeepsAtMost4095Bytes)
{
    BString s;
    s.sprintf("%d-%lld-%s", 3, 1234567890123ll, "x");
    EXPECT_EQ(text(s), u"3-1234567890123-x");
    const std::string longText(5000, 'q');
    s.sprintf("%s", longText.c_str());
    EXPECT_EQ(s.Length(), 4095u);
}

// The two parsers differ. ToULonglong takes digits only and stops at the first other character, so
// " 1", "-1" and "0x1f" all give 0. ToUInt accepts leading blanks, a sign and a 0x prefix; "-1"
// wraps to 0xFFFFFFFF. A value too large for it saturates: 99999999999 gives 0xFFFFFFFF, not its
// low 32 bits, 1215752191.
TEST(BString, NumberParsing)
{
    struct Case {
        const char* input;
        unsigned base;
        unsigned long long longValue;
        unsigned intValue;
    };
    const Case cases[] = {
        {"12z", 10, 12, 12},
        {" 1", 10, 0, 1},
        {"FF", 16, 255, 255},
        {"0x1f", 16, 0, 31},
        {"", 10, 0, 0},
        {"99999999999", 10, 99999999999ull, 0xFFFFFFFFu},
        {"-1", 10, 0, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(BString(c.input).ToULonglong(c.base), c.longValue);
        EXPECT_EQ(BString(c.input).ToUInt(c.base), c.intValue);
    }
    // Base 0 takes the base from the prefix, here 0x for 16.
    EXPECT_EQ(BString("0x10").ToUInt(0), 16u);
    EXPECT_EQ(BString("ffffffffffffffffff").ToULonglong(16), 0xFFFFFFFFFFFFFFFFull);
}

TEST(BString, ExtensionName)
{
    EXPECT_EQ(text(BString("archive.tar.gz").GetExName()), u".gz");
    EXPECT_EQ(text(BString("a.b.txt").GetExName()), u".txt");
    // A leading dot does not start an extension here, whereas BFile::ExName returns ".profile" for
    // the same name.
    EXPECT_EQ(text(BString(".profile").GetExName()), u"");
    EXPECT_EQ(text(BString("readme").GetExName()), u"");
}

// A separator at the end adds no empty piece, but one at the start or two in a row do, and empty
// input still yields a single empty piece.
TEST(BString, SplitKeepsInnerEmptiesButNoTrailingOne)
{
    struct Case {
        const char* input;
        std::vector<std::u16string> pieces;
    };
    const Case cases[] = {
        {"a,b", {u"a", u"b"}},       {",a", {u"", u"a"}}, {"a,,b", {u"a", u"", u"b"}},
        {"a,b,", {u"a", u"b"}},      {"", {u""}},         {"abc", {u"abc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        BList<BString*>* list = BString(c.input).split(u",");
        ASSERT_EQ(list->count, c.pieces.size());
        for (unsigned i = 0; i < list->count; ++i) {
            EXPECT_EQ(text(*list->GetAt(i)), c.pieces[i]);
            // The list holds bare pointers, so the caller deletes every piece first and then the
            // list itself.
            delete list->GetAt(i);
        }
        delete list;
    }
    // Without a separator the result is an empty list, not null, and it still has to be deleted.
    BList<BString*>* none = BString("a").split(nullptr);
    EXPECT_EQ(none->count, 0u);
    delete none;
}

} // namespace

} // namespace
} // namespace bstring_test
