/*
 * Turns text in a numbered Windows code page into UTF-16 with iconv, and derives a default code
 * page from locale names. A conversion maps the number to a charset name, opens a converter for
 * that one call, converts into an oversized byte buffer and then assembles the 16-bit units. The
 * locale side is plain string matching and falls back to 1252.
 */
#include "platform/CodePage.h"

#include <cerrno>
#include <cstdlib>
#include <iconv.h>

namespace vemtra::platform {

namespace {

struct IconvHandle {
    iconv_t handle;
    explicit IconvHandle(const char* from) : handle(iconv_open("UTF-16LE", from)) {}
    ~IconvHandle()
    {
        // iconv_open reports failure as -1 cast to iconv_t, which must not reach iconv_close.
        if (valid())
            iconv_close(handle);
    }
    // A copy would close the same descriptor a second time.
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;
    bool valid() const { return handle != reinterpret_cast<iconv_t>(-1); }
};

bool startsWith(std::string_view text, std::string_view prefix)
{
    // substr stops at the end of a shorter text, so "z" simply compares unequal to "zh_CN".
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

const char* codePageCharset(std::uint32_t codePage)
{
    switch (codePage) {
    case 54936: return "GB18030";
    case 936: return "CP936";
    case 950: return "CP950";
    case 932: return "CP932";
    case 949: return "CP949";
    case 874: return "CP874";
    case 1250: return "CP1250";
    case 1251: return "CP1251";
    case 1252: return "CP1252";
    case 1253: return "CP1253";
    case 1254: return "CP1254";
    case 1255: return "CP1255";
    case 1256: return "CP1256";
    case 1257: return "CP1257";
    case 1258: return "CP1258";
    default: return nullptr;
    }
}

bool codePageToUtf16(std::uint32_t codePage, std::string_view bytes, std::u16string& out)
{
    out.clear();
    const char* charset = codePageCharset(codePage);
    if (!charset)
        return false;
    // Success has to be decided here, because the final check takes empty output for a failure.
    if (bytes.empty())
        return true;
    IconvHandle converter(charset);
    if (!converter.valid())
        return false;

    // Every code page here yields at most one UTF-16 pair (4 bytes) per input byte.
    std::string buffer(bytes.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char* outPtr = buffer.data();
    size_t outLeft = buffer.size();
    if (iconv(converter.handle, &in, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1))
        return false;
    // Flush any shift state; a stateful decoder left mid-sequence counts as cut.
    if (iconv(converter.handle, nullptr, nullptr, &outPtr, &outLeft) == static_cast<size_t>(-1))
        return false;
    if (inLeft != 0)
        return false;

    const size_t produced = buffer.size() - outLeft;
    out.resize(produced / 2);
    // The low byte comes first whatever the host's byte order: 0x2D 0x4E becomes 0x4E2D.
    for (size_t i = 0; i < out.size(); ++i) {
        const auto low = static_cast<unsigned char>(buffer[2 * i]);
        const auto high = static_cast<unsigned char>(buffer[2 * i + 1]);
        out[i] = static_cast<char16_t>(low | (high << 8));
    }
    return !out.empty();
}

std::uint32_t codePageForLocale(std::string_view locale)
{
    if (startsWith(locale, "zh_CN"))
        return 936;
    if (startsWith(locale, "zh_TW") || startsWith(locale, "zh_HK"))
        return 950;
    if (startsWith(locale, "ja"))
        return 932;
    if (startsWith(locale, "ko"))
        return 949;
    const std::string_view language = locale.substr(0, locale.find_first_of("_.@"));
    // "sr_RS@latin" has the language "sr" but is written in Latin script, so it ends at 1252
    // instead of 1251.
    const bool latinScript = locale.find("@latin") != std::string_view::npos;
    for (std::string_view cyrillic : {"ru", "uk", "be", "bg", "mk", "sr", "kk", "ky", "mn", "tt", "ba"}) {
        if (language == cyrillic && !latinScript)
            return 1251;
    }
    return 1252;
}

std::uint32_t systemCodePage()
{
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        // An empty variable counts as unset. The first one with text decides, even when its locale
        // is unknown: LC_ALL=C gives 1252 whatever LANG says.
        if (value && *value)
            return codePageForLocale(value);
    }
    return 1252;
}

} // namespace vemtra::platform
