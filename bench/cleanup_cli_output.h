#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Line format shared by every cleanup-cli command: one line per finding,
// fields split by TAB, the first field the line's kind.
namespace cleanup_cli {

// TAB, line feed, carriage return and backslash as \t, \n, \r and \\ (so a
// line read back never ends in a name's own carriage return); bytes that are not part of
// valid UTF-8 as \xHH. Everything else is written as it is.
std::string EscapeField(const std::string& text);
// EscapeField's text appended to out.
void AppendEscapedField(std::string& out, const std::string& text);

// The inverse of EscapeField for paths given on the command line. False when
// an escape is malformed.
bool UnescapeField(std::string_view text, std::string& out);

void PrintLine(const std::vector<std::string>& fields);
void PrintError(int code, const std::string& message);
// "summary<TAB>result=<code> key=value ... seconds=S"
void PrintSummary(int code, const std::vector<std::pair<std::string, std::string>>& counts, double seconds);
// Adds freed-later=BYTES to a summary's counts when a removal left bytes the
// file system gets back only once other processes close files they held
// open; a summary without any stays as it always was.
void AddFreedLater(std::vector<std::pair<std::string, std::string>>& counts, uint64_t bytes);

} // namespace cleanup_cli
