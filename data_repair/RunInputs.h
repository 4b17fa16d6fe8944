// The files one run takes as its inputs. While a scope lives on a thread
// (scopes nest, each adding its files), no output named on that thread is
// written over one of them, with or without overwrite: the output takes the
// next free numbered name instead, so that a user's file that merely has an
// output's name is never lost to the run that reads it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <utility>
#include <vector>

namespace data_repair::common {

class RunInputsScope {
public:
    explicit RunInputsScope(const std::vector<std::filesystem::path>& inputs);
    ~RunInputsScope();
    RunInputsScope(const RunInputsScope&) = delete;
    RunInputsScope& operator=(const RunInputsScope&) = delete;

    // Whether path names one of the inputs of a live scope of this thread
    // (by the file it is, so a second name or a link to an input counts).
    static bool Holds(const std::filesystem::path& path);

private:
    using FileId = std::pair<std::uint64_t, std::uint64_t>; // device, inode
    std::set<FileId> m_files;
    RunInputsScope* m_outer = nullptr;
};

} // namespace data_repair::common
