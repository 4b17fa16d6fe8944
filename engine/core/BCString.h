/*
 * Declares the UTF-16 string that the engine passes around, and the free UTF-8 conversions it
 * relies on. Each object owns its text array and its optional UTF-8 copy, so copying duplicates
 * the text and moving hands the array over. Lengths and positions are in code units: a character
 * beyond U+FFFF counts as two.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/core/BCList.h"

// A Latin letter a-z in upper case; every other unit as it is.
inline char16_t asciiUpper(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }

// The engine's text: UTF-16 code units with a lazily made UTF-8 copy.
// Never holds an embedded NUL; the text array is never null.
class BString {
public:
    // Doubles as "not found" from searches and "to the end" for Mid.
    static constexpr unsigned npos = 0xFFFFFFFFu;

    BString();
    BString(const char16_t* text, int count = -1);
    // Decodes UTF-8; malformed bytes become U+FFFD.
    BString(const char* text, int count = -1);
    BString(const BString& other);
    // A null pointer gives an empty string; explicit keeps pointers from converting silently.
    explicit BString(const BString* other);
    BString(BString&& other) noexcept;
    ~BString();

    BString& operator=(const BString& other);
    BString& operator=(BString&& other) noexcept;

    const char* ToStr();

    // Reading past the end yields 0, so scanning loops may look ahead without a bound check.
    char16_t operator[](unsigned i) const { return i < m_length ? m_text[i] : 0; }
    bool IsEnd(unsigned i) const { return i >= m_length; }
    bool InString(unsigned i) const { return i < m_length; }
    unsigned Length() const { return m_length; }
    unsigned Bytes() const { return m_length * 2; }
    // Stays owned by the string and is replaced by appends and assignments.
    const char16_t* Buffer() const { return m_text; }
    bool IsEmpty() const { return m_length == 0; }

    int Cmp(const BString& other) const;
    // Folds only a-z, so accented letters must match exactly.
    int ICmp(const BString& other) const;
    bool operator==(const BString& other) const { return Cmp(other) == 0; }

    BString& operator+=(const BString& other);
    BString operator+(const BString& other) const;
    BString& Append(char16_t c);
    BString& Number(unsigned value, unsigned radix);

    BString Left(unsigned n) const;
    BString Right(unsigned n) const;
    BString Mid(unsigned start, unsigned n) const;

    unsigned IndexOf(const BString& needle) const;
    unsigned IndexOf(char16_t c) const;
    unsigned LastIndexOf(char16_t c) const;
    unsigned Count(char16_t c) const;

    unsigned ToUInt(unsigned base) const;
    unsigned long long ToULonglong(unsigned long long base) const;

    BString GetExName() const;
    BList<BString*>* split(const char16_t* separator) const;
    void Touppercase();
    static bool IinStr(const char16_t* text, const char16_t* part);

    BString& sprintf(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    void assignUnits(const char16_t* units, unsigned count);
    void dropNarrow();

    char16_t* m_text = nullptr;
    // Null until ToStr is called, and again after an edit.
    char* m_narrow = nullptr;
    unsigned m_length = 0;
};

// Length of a NUL-terminated UTF-16 text.
unsigned BStrLen(const char16_t* text);

std::u16string Utf8ToUtf16(const char* bytes, size_t size);
std::string Utf16ToUtf8(const char16_t* units, size_t count);
