// Restoring files kept as several redundant copies ("name__tag.ext") from the
// content a clear majority of the copies share. The decision rests on
// whole-file SHA-256 digests and copy counts only; nothing is parsed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "CommonTypes.h"

namespace data_repair::features {

struct ConsensusExemplar {
    std::filesystem::path sourcePath;
    std::uint64_t identicalCopies = 0;
    std::uint64_t runnerUpCopies = 0;
};

using ConsensusExemplarMap = std::map<std::string, ConsensusExemplar>;

// "Report__a.PDF" and "Report__b.pdf" share "Report.pdf"; empty when the stem
// has no "__" after its first character.
std::string ConsensusGroupKey(const std::filesystem::path& path);

// The SHA-256 of a file's content as 64 lower-case hex digits, read in blocks
// so that memory does not grow with the file; false when it cannot be read.
bool FileSha256(const std::filesystem::path& path, std::string* digest);

// Hashes every file that has a group key and keeps the groups with a winner:
// at least 3 identical readable copies, more than any other content has.
ConsensusExemplarMap BuildConsensusExemplars(const std::vector<std::filesystem::path>& files);

// A new file named after the member holding the winning content. In
// analyze-only mode the member gets the finding and nothing is written.
RepairItemReport RestoreConsensusExemplar(const std::filesystem::path& member, const ConsensusExemplar& exemplar,
                                          const BatchRepairOptions& options);

} // namespace data_repair::features
