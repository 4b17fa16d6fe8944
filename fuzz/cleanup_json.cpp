// The cleanup core's JSON reader on arbitrary bytes: a syntax error must come
// back as the reader's exception, never a crash or a stack overflow; what it
// accepts must survive the accessors, and escaped strings must read back,
// in both escape forms.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "sys_cleaning/SimpleJson.h"

using namespace sys_cleaning::common;

namespace {

void Walk(const JsonValue& value)
{
    JsonString(&value, "");
    JsonBool(&value, false);
    JsonUInt64(&value, 0);
    JsonStringArray(&value);
    for (const JsonValue& element : value.arrayValue)
        Walk(element);
    for (const auto& [key, member] : value.objectValue) {
        if (value.Find(key) != &member)
            __builtin_trap();
        Walk(member);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const JsonEscapes escapes : {JsonEscapes::Kept, JsonEscapes::Decoded}) {
        try {
            Walk(ParseJson(text, escapes));
        } catch (const std::runtime_error&) {
        }
    }
    // Any bytes, escaped and quoted, read back as themselves.
    const std::string quoted = "\"" + JsonEscape(text) + "\"";
    try {
        const JsonValue back = ParseJson(quoted);
        if (back.stringValue != text)
            __builtin_trap();
    } catch (const std::runtime_error&) {
        __builtin_trap();
    }
    try {
        if (ParseJson("\"" + JsonEscapeBytes(text) + "\"", JsonEscapes::Decoded).stringValue != text)
            __builtin_trap();
    } catch (const std::runtime_error&) {
        __builtin_trap();
    }
    return 0;
}
