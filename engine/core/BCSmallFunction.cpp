/*
 * Holds small free helpers: pointer arithmetic, byte order, text trimming, interval timing and
 * debug printing. The functions stand alone except that the tick counter keeps its last reading in
 * a file-level variable. The debug printers format into a fixed buffer, tag the text with a suffix
 * and pass it to the platform layer.
 */
#include "engine/core/BCSmallFunction.h"

#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cwchar>

#include "platform/DebugOutput.h"

namespace {

const char kDebugSuffix[] = "  [BC]\r\n";
constexpr size_t kDebugBuffer = 1024;

// Shared by every caller of BCGetTickCount; a zero value marks that no call has been made yet.
std::chrono::steady_clock::time_point LastTime{};

} // namespace

void* MovePointer(void* p, int n) { return static_cast<char*>(p) + n; }

void* MovePointer_s(void* base, int size, void* p, int n)
{
    const auto end = reinterpret_cast<uintptr_t>(base) + uintptr_t(unsigned(size));
    // n is sign-extended, so a negative step moves back. With base and p at 0x1000, size 16 and n
    // 16, next equals end and the result is null.
    const auto next = reinterpret_cast<uintptr_t>(p) + uintptr_t(intptr_t(n));
    return next < end ? reinterpret_cast<void*>(next) : nullptr;
}

int SubPoint(void* a, void* b) { return int(static_cast<char*>(a) - static_cast<char*>(b)); }

// Low 0x5678 and high 0x1234 give 0x12345678.
unsigned MakeBint32(unsigned short low, unsigned short high) { return unsigned(high) * 65536u + low; }

void BCChange_short(unsigned short& value) { value = (unsigned short)((value >> 8) | (value << 8)); }

void DelSpace(BString& text)
{
    BString kept;
    for (unsigned i = 0; i < text.Length(); ++i) {
        const char16_t c = text[i];
        if (c != u' ' && c != u'\r' && c != u'\n')
            kept.Append(c);
    }
    text = kept;
}

BString BCGetFileName(BString& path)
{
    const unsigned dot = path.LastIndexOf(u'.');
    const unsigned slash = path.LastIndexOf(u'/');
    // A path needs a slash before its last dot: "a/b.txt" gives "b", while "b.txt" and "a.d/b"
    // give an empty string.
    if (dot == BString::npos || dot == 0 || slash == BString::npos || slash >= dot)
        return BString();
    return path.Mid(slash + 1, dot - slash - 1);
}

// Returns the milliseconds since the previous call, not since start-up; the first call returns 0.
unsigned long long BCGetTickCount()
{
    const auto now = std::chrono::steady_clock::now();
    const bool first = LastTime.time_since_epoch().count() == 0;
    const auto elapsed = first ? std::chrono::milliseconds(0)
                               : std::chrono::duration_cast<std::chrono::milliseconds>(now - LastTime);
    LastTime = now;
    return (unsigned long long)elapsed.count();
}

void BCBreakpoint(bool trap)
{
    if (trap)
        std::raise(SIGTRAP);
}

void DbgPrintW(const wchar_t* format, ...)
{
    if (!vemtra::platform::debugOutputEnabled())
        return;
    wchar_t buffer[kDebugBuffer] = {};
    va_list args;
    va_start(args, format);
    std::vswprintf(buffer, kDebugBuffer - sizeof kDebugSuffix, format, args);
    va_end(args);
    std::u16string units;
    for (const wchar_t* p = buffer; *p; ++p) {
        char32_t cp = char32_t(*p);
        // A wchar_t here may hold a whole code point, so one above 0xFFFF is split into a
        // surrogate pair before the UTF-8 conversion.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            units.push_back(char16_t(0xD800 + (cp >> 10)));
            units.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            units.push_back(char16_t(cp));
        }
    }
    vemtra::platform::debugOutput(Utf16ToUtf8(units.data(), units.size()) + kDebugSuffix);
}

void DbgPrintA(const char* format, ...)
{
    if (!vemtra::platform::debugOutputEnabled())
        return;
    char buffer[kDebugBuffer] = {};
    va_list args;
    va_start(args, format);
    // Leaves room for the suffix: at most 1015 bytes of text plus its 8 bytes.
    std::vsnprintf(buffer, kDebugBuffer - (sizeof kDebugSuffix - 1), format, args);
    va_end(args);
    vemtra::platform::debugOutput(std::string(buffer) + kDebugSuffix);
}
