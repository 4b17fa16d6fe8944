#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace sys_cleaning::common {

enum class JsonKind : int32_t { Null = 0, Bool = 1, Number = 2, String = 3, Array = 4, Object = 5 };

// Every payload sits side by side; only the one that matches kind means
// anything.
struct JsonValue {
    JsonKind kind = JsonKind::Null;
    bool boolValue = false;
    double numberValue = 0.0;
    std::string stringValue;
    std::vector<JsonValue> arrayValue;
    std::map<std::string, JsonValue> objectValue;

    const JsonValue* Find(const std::string& key) const;
};

// Deepest nesting of arrays and objects that ParseJson accepts.
constexpr int kMaxJsonDepth = 256;

// How a string's "\u" escapes are read.
enum class JsonEscapes {
    // The six characters stay as written (rule packs read them so).
    Kept,
    // Decoded: a code point becomes its UTF-8 bytes, and \udc80 to \udcff
    // alone stand for the single byte 0x80 to 0xff that was no UTF-8 (the
    // form JsonEscapeBytes writes). Another lone surrogate, or digits that
    // are not hexadecimal, are a syntax error.
    Decoded,
};

// Throws std::runtime_error with a fixed message on a syntax error. Strings
// keep their bytes: nothing checks UTF-8, and "\u" escapes are decoded only
// when asked.
JsonValue ParseJson(const std::string& text, JsonEscapes escapes = JsonEscapes::Kept);

std::string JsonString(const JsonValue* value, const std::string& fallback);
bool JsonBool(const JsonValue* value, bool fallback);
uint64_t JsonUInt64(const JsonValue* value, uint64_t fallback);
std::vector<std::string> JsonStringArray(const JsonValue* value);
std::string JsonEscape(const std::string& text);

// A JSON string body that every JSON reader takes and that reads back, with
// ParseJson's decoded escapes, as the very bytes given: valid UTF-8 stays as
// it is, control bytes are escaped, and each byte that is no part of valid
// UTF-8 (a file name need not be text) is written as \udc80 to \udcff, as
// Python's surrogateescape and Qt's JSON writer do.
void AppendJsonEscapeBytes(std::string& out, std::string_view text);
std::string JsonEscapeBytes(std::string_view text);
// Length of the valid UTF-8 sequence starting at i, 0 when the bytes there
// are not one (overlong forms, surrogates and values past U+10FFFF included).
size_t Utf8SequenceLength(std::string_view text, size_t i);

} // namespace sys_cleaning::common
