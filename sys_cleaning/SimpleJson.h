#pragma once

#include <cstdint>
#include <map>
#include <string>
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

// Throws std::runtime_error with a fixed message on a syntax error. Strings
// keep their bytes: "\u" escapes are not decoded and nothing checks UTF-8.
JsonValue ParseJson(const std::string& text);

std::string JsonString(const JsonValue* value, const std::string& fallback);
bool JsonBool(const JsonValue* value, bool fallback);
uint64_t JsonUInt64(const JsonValue* value, uint64_t fallback);
std::vector<std::string> JsonStringArray(const JsonValue* value);
std::string JsonEscape(const std::string& text);

} // namespace sys_cleaning::common
