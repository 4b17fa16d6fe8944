#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vemtra::platform {

// Stand-in for the Windows code-page conversion used by the text preview.
// The conversion is strict: any sequence that is invalid in the code page, or
// cut off at the end, fails the whole run, and an unknown code page fails too.
bool codePageToUtf16(std::uint32_t codePage, std::string_view bytes, std::u16string& out);

// The glibc charset that stands in for a Windows code page, or null.
const char* codePageCharset(std::uint32_t codePage);

// Stand-in for the system's ANSI code page: taken from the user's locale
// (LC_ALL, LC_CTYPE, LANG in that order of precedence).
std::uint32_t systemCodePage();

// The ANSI code page Windows would pick for a locale name such as "zh_CN.UTF-8".
std::uint32_t codePageForLocale(std::string_view locale);

} // namespace vemtra::platform
