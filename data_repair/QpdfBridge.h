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

ReadVerdict ReadStrictly(const unsigned char* data, std::size_t size);
bool Rewrite(const unsigned char* data, std::size_t size, std::vector<unsigned char>* out, std::string* error);

} // namespace data_repair::pdf::qpdf_bridge
