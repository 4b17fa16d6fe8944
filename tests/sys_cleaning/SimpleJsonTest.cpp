#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/CleanupTestSupport.h"
#include "sys_cleaning/SimpleJson.h"

using namespace sys_cleaning::common;

namespace {

// The failure text of ParseJson, or "" when it accepts the text.
std::string ParseError(const std::string& text)
{
    // Just std::runtime_error is turned into text. Another exception type escapes to GoogleTest
    // and fails the test.
    try {
        ParseJson(text);
        return "";
    } catch (const std::runtime_error& error) {
        return error.what();
    }
}

// How jq's answer relates to ours.
enum Jq {
    Same,
    // This reader departs from standard JSON on purpose here (no exponents,
    // raw control bytes, loose numbers and escapes, literals not followed
    // up): jq must give the opposite answer.
    Opposite,
    // jq itself accepts text that is not JSON (a leading "+" or "."): no
    // comparison.
    JqLenient,
};

struct ErrorCase {
    std::string text;
    std::string error; // "" = accepted
    Jq jq;
};

// The messages depend on what the reader was expecting. After "[1," it needs a value and reports
// the end of input, while after "[1" it needs a comma or bracket and reports an unexpected
// character. A number ends at the first character it does not take, so "1e5" leaves "e5" as
// trailing input at the top level, but as an unexpected character inside an array.
const ErrorCase kErrorCases[] = {
    {"", "unexpected end of JSON input", Same},
    {" \t\r\n", "unexpected end of JSON input", Same},
    {"\xEF\xBB\xBF", "unexpected end of JSON input", Same},
    {"\xEF\xBB\xBF[1]", "", Same},
    {"[", "unexpected end of JSON input", Same},
    {"[1,", "unexpected end of JSON input", Same},
    {"{\"a\":", "unexpected end of JSON input", Same},
    {"[1", "unexpected JSON character", Same},
    {"{\"a\":1", "unexpected JSON character", Same},
    {"+1", "invalid JSON value", JqLenient},
    {".5", "invalid JSON value", JqLenient},
    {"]", "invalid JSON value", Same},
    {"[1,]", "invalid JSON value", Same},
    {"TRUE", "invalid JSON value", Same},
    {"nul", "unexpected JSON token", Same},
    {"fals", "unexpected JSON token", Same},
    {"tru", "unexpected JSON token", Same},
    {"truex", "unexpected trailing JSON input", Same},
    {"[truex]", "unexpected JSON character", Same},
    {"[1 2]", "unexpected JSON character", Same},
    {"{\"a\" 1}", "unexpected JSON character", Same},
    {"{a:1}", "unexpected JSON character", Same},
    {"{\"a\":1,}", "unexpected JSON character", Same},
    {"\"abc", "unterminated JSON string", Same},
    {"\"abc\\", "unterminated JSON escape", Same},
    {"\"\\q\"", "invalid JSON escape", Same},
    {"\"\\u00", "invalid JSON unicode escape", Same},
    {"1 2", "unexpected trailing JSON input", Same},
    {"1e5", "unexpected trailing JSON input", Opposite},
    {"[1e5]", "unexpected JSON character", Opposite},
    {"-", "", Opposite},
    {"-.5", "", JqLenient},
    {"5.", "", JqLenient},
    {"007", "", JqLenient},
    {"\"a\tb\"", "", Opposite},
    {"\"\\uZZZZ\"", "", Opposite},
    {"\v[1]\f", "", Opposite},
    {"[-0.5, 3, true, false, null, \"x\", {}, []]", "", Same},
    {"{\"a\":{\"b\":[{\"c\":null}]}}", "", Same},
    {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u0041\"", "", Same},
};

} // namespace

TEST(SimpleJson, ErrorTableAgreesWithJqWhereTheGrammarIsStandard)
{
    const bool haveJq = cleanup_test::HaveProgram("jq");
    cleanup_test::TempDir dir;
    for (const ErrorCase& c : kErrorCases) {
        const std::string error = ParseError(c.text);
        EXPECT_EQ(error, c.error) << "input: " << c.text;
        if (!haveJq || c.jq == JqLenient)
            continue;
        // jq reads a stream of values: exactly one value means a valid document.
        const auto file = dir / "case.json";
        cleanup_test::WriteFile(file, c.text);
        // --slurp gathers the values into one array and -e turns a false result into a nonzero
        // exit code. Empty text gives length 0 and "1 2" gives length 2, so both count as
        // rejected, as they are by this reader.
        const auto jq = cleanup_test::RunCommand({"jq", "--slurp", "-e", "length == 1", file.string()}, {}, true);
        const bool jqAccepts = jq.exitCode == 0;
        // The inequality flips the expectation for Opposite rows. For "1e5" our error is not
        // empty, so false != true expects jq to accept; for "-" we accept, so true != true expects
        // jq to refuse.
        EXPECT_EQ(jqAccepts, error.empty() != (c.jq == Opposite)) << "jq disagrees on: " << c.text;
    }
    // The skip comes after the loop so that the error texts are checked even without jq.
    if (!haveJq)
        GTEST_SKIP() << "jq is not installed: the comparison did not run";
}

TEST(SimpleJson, ValuesKeysAndNumbers)
{
    const JsonValue object = ParseJson("{\"b\":1, \"a\":1, \"a\":2}");
    ASSERT_EQ(object.kind, JsonKind::Object);
    // A repeated key keeps one entry holding the last value, and entries are ordered by key, not
    // by position: "a" comes first although "b" was written first.
    ASSERT_EQ(object.objectValue.size(), 2u);
    EXPECT_EQ(object.objectValue.begin()->first, "a");
    EXPECT_EQ(object.Find("a")->numberValue, 2.0);
    EXPECT_EQ(object.Find("A"), nullptr);
    // Find on a value that is not an object returns null, so callers need not check the kind
    // first.
    EXPECT_EQ(ParseJson("[1]").Find("a"), nullptr);

    EXPECT_EQ(ParseJson("\"x\\u0041y\"").stringValue, "x\\u0041y");
    EXPECT_EQ(ParseJson("\"\\uD83D\\uDE00\"").stringValue, "\\uD83D\\uDE00");
    EXPECT_EQ(ParseJson("\"\\/\"").stringValue, "/");
    EXPECT_EQ(ParseJson("\"a\tb\nc\"").stringValue, "a\tb\nc");
    EXPECT_EQ(ParseJson("\"\xFF\xFE\x80\"").stringValue, "\xFF\xFE\x80");

    struct Number {
        const char* text;
        double value;
    };
    // Numbers are held as double, so a bare "-" reads as zero, leading zeros do not mean octal,
    // and thirty digits lose precision rather than fail.
    const Number numbers[] = {{"-", 0.0},       {"-0.5", -0.5}, {"-.5", -0.5}, {"5.", 5.0},
                              {"007", 7.0},     {"3.9", 3.9},   {"0.1", 0.1},  {"123456789012345678901234567890", 1.2345678901234568e29}};
    for (const Number& n : numbers)
        EXPECT_DOUBLE_EQ(ParseJson(n.text).numberValue, n.value) << n.text;
    // 400 digits exceed the range of double and give infinity, not an error. The tiny fraction
    // below underflows to zero in the same way.
    EXPECT_TRUE(std::isinf(ParseJson(std::string(400, '9')).numberValue));
    EXPECT_EQ(ParseJson("0." + std::string(400, '0') + "1").numberValue, 0.0);
}

TEST(SimpleJson, NestingStopsAtTheLimitWithoutExhaustingTheStack)
{
    const int limit = kMaxJsonDepth;
    // The limit itself is still allowed; one level more is refused.
    EXPECT_EQ(ParseError(std::string(limit, '[') + std::string(limit, ']')), "");
    EXPECT_EQ(ParseError(std::string(limit + 1, '[') + std::string(limit + 1, ']')), "JSON nesting too deep");
    // None of these brackets is closed, yet the error is about depth and not the end of input. The
    // limit must therefore be checked on the way down, before the recursion can use up the stack.
    EXPECT_EQ(ParseError(std::string(100000, '[')), "JSON nesting too deep");
    std::string objects;
    for (int i = 0; i < 100000; ++i)
        objects += "{\"a\":";
    EXPECT_EQ(ParseError(objects), "JSON nesting too deep");
    EXPECT_EQ(ParseError(std::string(100000, '[') + std::string(100000, ']')), "JSON nesting too deep");
}

TEST(SimpleJson, Accessors)
{
    // Doubles just below 2^64 are 2048 apart, so "big", which is 2^64 - 2048, is the largest one
    // that fits in 64 bits. "huge" is 2^64 itself and must give the fallback, since converting it
    // to uint64_t would be undefined.
    const JsonValue doc = ParseJson(
        "{\"s\":\"x\",\"b\":true,\"neg\":-1,\"frac\":3.9,\"str5\":\"5\",\"big\":18446744073709549568,"
        "\"huge\":18446744073709551616,\"arr\":[\"a\",1,\"b\",null],\"obj\":{}}");
    EXPECT_EQ(JsonString(doc.Find("s"), "f"), "x");
    EXPECT_EQ(JsonString(doc.Find("b"), "f"), "f");
    EXPECT_EQ(JsonString(nullptr, "f"), "f");
    EXPECT_TRUE(JsonBool(doc.Find("b"), false));
    EXPECT_FALSE(JsonBool(doc.Find("s"), false));
    // A negative number gives the fallback instead of wrapping around, a fraction is cut to 3, and
    // a string of digits is not converted.
    EXPECT_EQ(JsonUInt64(doc.Find("neg"), 7), 7u);
    EXPECT_EQ(JsonUInt64(doc.Find("frac"), 7), 3u);
    EXPECT_EQ(JsonUInt64(doc.Find("str5"), 7), 7u);
    EXPECT_EQ(JsonUInt64(doc.Find("big"), 7), 18446744073709549568ull);
    EXPECT_EQ(JsonUInt64(doc.Find("huge"), 7), 7u);
    // NaN is built by hand. Comparisons such as < and >= with NaN are false, so a range check that
    // merely looks for values outside the limits would let it through.
    JsonValue nan;
    nan.kind = JsonKind::Number;
    nan.numberValue = std::nan("");
    EXPECT_EQ(JsonUInt64(&nan, 9), 9u);
    // Elements that are not strings are dropped. A lone string counts as a list of one, and other
    // kinds or null give an empty list.
    EXPECT_EQ(JsonStringArray(doc.Find("arr")), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(JsonStringArray(doc.Find("s")), (std::vector<std::string>{"x"}));
    EXPECT_TRUE(JsonStringArray(doc.Find("obj")).empty());
    EXPECT_TRUE(JsonStringArray(nullptr).empty());
}

TEST(SimpleJson, Escape)
{
    EXPECT_EQ(JsonEscape("a\tb\nc\rd\"e\\f"), "a\\tb\\nc\\rd\\\"e\\\\f");
    // Control bytes other than tab, newline and carriage return are left raw here, as are bytes
    // that are not UTF-8. JsonEscapeBytes is the one that escapes them.
    EXPECT_EQ(JsonEscape(std::string("\b\x01\x7f\xC3\xA9\xFF", 6)), std::string("\b\x01\x7f\xC3\xA9\xFF", 6));
    EXPECT_EQ(JsonEscape("C:\\Users\\Ann"), "C:\\\\Users\\\\Ann");
    // What JsonEscape writes, ParseJson reads back.
    const std::string text = "q\"\\\t\n\r/";
    EXPECT_EQ(ParseJson("\"" + JsonEscape(text) + "\"").stringValue, text);
}

namespace {

// Byte strings a file name may hold that are no UTF-8, with valid text
// around them.
std::vector<std::string> NamesThatAreNoUtf8()
{
    std::vector<std::string> names;
    // The counter is an int because an unsigned char would wrap from 0xFF to 0 and the loop would
    // never end. The "e" after the byte is no continuation byte, so a lead byte such as 0xC3 stays
    // incomplete.
    for (int byte = 0x80; byte <= 0xFF; ++byte)
        names.push_back("n" + std::string(1, char(byte)) + "e");
    const std::vector<std::string> sequences = {
        "\xC0\x80",         // overlong NUL
        "\xE0\x80\xAF",     // overlong "/"
        "\xED\xA0\x80",     // a surrogate
        "\xED\xB3\xBF",     // the surrogate this form writes for 0xFF
        "\xF4\x90\x80\x80", // past U+10FFFF
        "\xE2\x82",         // cut short
        "\xC3(",            // continuation missing
        "\x80\xBF",         // continuations alone
        "\xF0\x9F\x98",     // a four-byte sequence cut short
        "a\\udcff",         // the escape's own text, as a name
        "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", // valid: é € 😀
        "tab\tnew\nline\x01\x7F\"q\\",
    };
    // The letters around a sequence make a truncated one run into ordinary text, not just into the
    // end of the string.
    for (const std::string& sequence : sequences)
        names.push_back("x" + sequence + "y");
    std::string all;
    // Starts at 1 because a file name cannot hold a NUL byte.
    for (int byte = 1; byte <= 0xFF; ++byte)
        all += char(byte);
    names.push_back(all);
    return names;
}

} // namespace

// What JsonEscapeBytes writes is UTF-8 JSON that this reader, with escapes
// decoded, and Python's reader with surrogateescape read back as the very
// bytes: every byte of 0x80 to 0xFF alone, every kind of invalid sequence,
// valid text and control bytes.
TEST(SimpleJson, EscapedBytesReadBackExactly)
{
    const std::vector<std::string> names = NamesThatAreNoUtf8();
    std::string document = "[";
    for (const std::string& name : names) {
        const std::string escaped = JsonEscapeBytes(name);
        EXPECT_EQ(ParseJson("\"" + escaped + "\"", JsonEscapes::Decoded).stringValue, name) << escaped;
        // The index moves by the length of the sequence found. A length of zero would never
        // advance it, so the assertion below also keeps the loop from running forever.
        for (size_t i = 0; i < escaped.size();) {
            const size_t length = Utf8SequenceLength(escaped, i);
            ASSERT_GT(length, 0u) << "not UTF-8: " << escaped;
            EXPECT_GE(static_cast<unsigned char>(escaped[i]), 0x20) << "a raw control byte: " << escaped;
            i += length;
        }
        // The document starts as "[", so a size above 1 means a name has been added and a comma is
        // needed.
        document += (document.size() > 1 ? ",\"" : "\"") + escaped + "\"";
    }
    document += "]";
    EXPECT_EQ(JsonEscapeBytes("\xFF"), "\\udcff");
    EXPECT_EQ(JsonEscapeBytes("\xC3\xA9"), "\xC3\xA9");
    if (!cleanup_test::HaveProgram("python3"))
        GTEST_SKIP() << "python3 is not installed: the reading by another program did not run";
    cleanup_test::TempDir dir;
    cleanup_test::WriteFile(dir / "names.json", document);
    // Python opens the document as strict UTF-8, so a stray byte makes it fail. Names are printed
    // in hex because some contain newlines, which would otherwise break the one-name-per-line
    // output.
    const auto read = cleanup_test::RunCommand(
        {"python3", "-c",
         "import json, sys\n"
         "for name in json.load(open(sys.argv[1], encoding='utf-8')):\n"
         "    sys.stdout.buffer.write(name.encode('utf-8', 'surrogateescape').hex().encode() + b'\\n')\n",
         (dir / "names.json").string()},
        {}, true);
    ASSERT_EQ(read.exitCode, 0) << read.output;
    std::string expected;
    for (const std::string& name : names) {
        // With a signed char, 0x80 would be widened to ffffff80 and the three-character buffer
        // would keep just "ff".
        for (const unsigned char c : name) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", c);
            expected += hex;
        }
        expected += "\n";
    }
    EXPECT_EQ(read.output, expected);
}

// Decoded escapes: code points become UTF-8, a pair one character; texts
// without escapes, raw bytes included (older receipts), read as they are;
// what no writer of this form makes is refused. Kept escapes stay as written.
TEST(SimpleJson, DecodedEscapes)
{
    const struct {
        std::string body;
        std::string bytes; // "!" + message for a refusal
    } cases[] = {
        {"\\u0041\\u00e9\\u20ac", "A\xC3\xA9\xE2\x82\xAC"},
        {"\\ud83d\\ude00", "\xF0\x9F\x98\x80"},
        {"\\udc80\\udcFF", "\x80\xFF"},
        {"\\u0000", std::string(1, '\0')},
        {"\\ufffd", "\xEF\xBF\xBD"},
        {"raw \xFF\xC3\xA9 \\\\udcff", "raw \xFF\xC3\xA9 \\udcff"},
        {"\\udc7f", "!invalid JSON unicode escape"},
        {"\\udc00", "!invalid JSON unicode escape"},
        {"\\ud800", "!invalid JSON unicode escape"},
        {"\\ud800\\u0041", "!invalid JSON unicode escape"},
        {"\\ud800\\", "!invalid JSON unicode escape"},
        {"\\uZZZZ", "!invalid JSON unicode escape"},
        {"\\u-123", "!invalid JSON unicode escape"},
        {"\\u12", "!invalid JSON unicode escape"},
    };
    for (const auto& c : cases) {
        const std::string text = "\"" + c.body + "\"";
        if (c.bytes.rfind('!', 0) == 0) {
            try {
                ParseJson(text, JsonEscapes::Decoded);
                // Reached when the parser did not throw, which would otherwise let a refusal row
                // pass unnoticed.
                ADD_FAILURE() << c.body << " was accepted";
            } catch (const std::runtime_error& error) {
                EXPECT_EQ(error.what(), c.bytes.substr(1)) << c.body;
            }
        } else {
            EXPECT_EQ(ParseJson(text, JsonEscapes::Decoded).stringValue, c.bytes) << c.body;
        }
    }
    EXPECT_EQ(ParseJson("\"\\udcff\\u0041\"").stringValue, "\\udcff\\u0041");
}
