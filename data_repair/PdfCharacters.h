// The byte classes of PDF syntax that every reader of it here agrees on.
#pragma once

namespace data_repair::pdf {

inline bool IsDelimiter(unsigned char c)
{
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
           c == '%';
}

inline bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

} // namespace data_repair::pdf
