// Small PDF pieces for the document tests: Flate data and the parts of an
// object stream, written as a test wants them so that it can damage them.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace repair_test {

inline std::string Deflated(const std::string& text)
{
    uLongf size = compressBound(uLong(text.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
              uLong(text.size()), 9);
    out.resize(size);
    return out;
}

// An object stream's dictionary entries (all but /Length) and its data.
struct ObjectStreamParts {
    std::string entries;
    std::string data;
};

// members: (object number, value) in the order written, each value followed
// by a line feed; the data deflated when flate.
inline ObjectStreamParts ObjectStreamOf(const std::vector<std::pair<std::uint64_t, std::string>>& members, bool flate)
{
    std::string header, body;
    for (const auto& [number, value] : members) {
        header += std::to_string(number) + " " + std::to_string(body.size()) + " ";
        body += value + "\n";
    }
    if (!header.empty())
        header.back() = '\n';
    ObjectStreamParts parts{" /Type /ObjStm /N " + std::to_string(members.size()) + " /First " +
                                std::to_string(header.size()),
                            header + body};
    if (flate) {
        parts.entries += " /Filter /FlateDecode";
        parts.data = Deflated(parts.data);
    }
    return parts;
}

} // namespace repair_test
