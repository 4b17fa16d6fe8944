// The PDF library's calls behind plain types. Its headers do not build as
// C++20 under every compiler the project uses, so the one source that
// includes them is built as C++17 and this header keeps to what both read.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace data_repair::pdf::qpdf_bridge {

struct ReadVerdict {
    bool opened = false;
    bool passwordNeeded = false;
    std::size_t problems = 0;
    std::string firstProblem;
};

// The bytes to read; fd, when not -1, is an open file holding exactly them.
struct Input {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    int fd = -1;
};

// With decodeStreams false, streams other than page content are read but not
// decoded: the structure alone, as the library's own check judges it.
ReadVerdict ReadStrictly(const Input& input, bool decodeStreams = true);
// Whether a reader finds a document to show: a catalog whose page tree
// lists at least one page. A file that needs a password it was not given
// cannot be judged here and counts as one that opens.
bool OpensWithPages(const Input& input);
bool Rewrite(const unsigned char* data, std::size_t size, std::vector<unsigned char>* out, std::string* error);

} // namespace data_repair::pdf::qpdf_bridge
