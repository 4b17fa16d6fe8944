/*
 * Picks the content that most redundant copies of a file share and writes it out as a new file.
 * BuildConsensusExemplars groups the paths by ConsensusGroupKey, counts equal digests from
 * FileSha256 within each group and lets Decide name a winner or none. RestoreConsensusExemplar
 * then takes one member and its group's winner and reports or writes the restored copy. The
 * winner's path is kept, not its bytes, so that file must still be there unchanged when the
 * restore runs.
 */
#include "RedundantCopyConsensus.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>

#include "CoreUtil.h"
#include "FormatDetection.h"
#include "RepairReport.h"
#include "platform/Files.h"
#include "platform/Sha256Hasher.h"

namespace data_repair::features {

namespace fs = std::filesystem;

namespace {

// Two equal copies do not win, even when no other content stands against them.
constexpr std::uint64_t kMinimumWinningCopies = 3;
constexpr std::size_t kHashBlockBytes = std::size_t(1) << 20;

struct ContentCount {
    std::uint64_t copies = 0;
    fs::path firstPath;
};
// Digest text → how many members hold that content.
using ConsensusGroup = std::map<std::string, ContentCount>;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// With copy counts 5, 2 and 1 the winner has 5 and the runner-up 2; with 3 and 3 there is no
// winner, and 2 against 0 falls short of the minimum.
std::optional<ConsensusExemplar> Decide(const ConsensusGroup& group)
{
    std::vector<const ContentCount*> contents;
    for (const auto& [digest, count] : group)
        contents.push_back(&count);
    // The sort is not stable, which does no harm: a tie for first place is refused below, and of
    // the second place only the count is used.
    std::sort(contents.begin(), contents.end(),
              [](const ContentCount* a, const ContentCount* b) { return a->copies > b->copies; });
    const std::uint64_t top = contents.empty() ? 0 : contents[0]->copies;
    const std::uint64_t runnerUp = contents.size() > 1 ? contents[1]->copies : 0;
    if (top < kMinimumWinningCopies || runnerUp >= top)
        return std::nullopt;
    return ConsensusExemplar{contents[0]->firstPath, top, runnerUp};
}

// The share falls as the runner-up gets closer: 5 copies against 2 give 0.6, 4 against 3 give
// 0.25. Decide lets through only winners with at least 3 copies, so the divisor is not zero.
double Confidence(const ConsensusExemplar& exemplar)
{
    return exemplar.runnerUpCopies == 0
               ? 1.0
               : 1.0 - double(exemplar.runnerUpCopies) / double(exemplar.identicalCopies);
}

std::string FindingMessage(const ConsensusExemplar& exemplar)
{
    return "restored from an explicit redundant-copy consensus (" + std::to_string(exemplar.identicalCopies) +
           " identical copies, runner-up " + std::to_string(exemplar.runnerUpCopies) + ")";
}

// The source's category and format come from its leading bytes: the copy
// itself is copied file to file, so a copy of any size is restored without
// holding it in memory.
void DescribeSource(const fs::path& source, const ByteBuffer& head, RepairItemReport* report)
{
    report->category = common::DetectCategory(source, head);
    report->format = common::DetectFormat(source, head);
}

} // namespace

// Only the file name counts, not its folder, so copies spread over several folders fall into one
// group. The first "__" cuts: "a__b__c.txt" gives "a.txt".
std::string ConsensusGroupKey(const fs::path& path)
{
    const std::string stem = path.filename().stem().string();
    const std::size_t cut = stem.find("__");
    if (cut == std::string::npos || cut == 0)
        return {};
    return stem.substr(0, cut) + "." + common::ExtensionLower(path);
}

// The digest is written only on success; after false it holds what it held before.
bool FileSha256(const fs::path& path, std::string* digest)
{
    // A pipe that took a copy's name must not hold the batch.
    const int fd = vemtra::platform::openRegularForReading(path.string());
    std::unique_ptr<std::FILE, FileCloser> file(fd >= 0 ? ::fdopen(fd, "rb") : nullptr);
    if (!file) {
        // The stream owns the descriptor only once fdopen has succeeded; before that it must be
        // closed by hand.
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    try {
        vemtra::platform::Sha256Hasher hasher;
        std::vector<std::uint8_t> block(kHashBlockBytes);
        for (;;) {
            const std::size_t got = std::fread(block.data(), 1, block.size(), file.get());
            hasher.update(block.data(), got);
            // A short block means the end or an error, told apart after the loop. A file of
            // exactly 2 MiB takes a third read of 0 bytes, and an empty file still gets a digest.
            if (got < block.size())
                break;
        }
        // A folder opens but does not read; a read error is no content at all.
        if (std::ferror(file.get()))
            return false;
        *digest = vemtra::platform::Sha256Hasher::hex(hasher.finish());
        return true;
    } catch (const std::bad_alloc&) {
        return false; // counted like an unreadable copy
    }
}

ConsensusExemplarMap BuildConsensusExemplars(const std::vector<fs::path>& files)
{
    std::map<std::string, ConsensusGroup> groups;
    for (const fs::path& file : files) {
        const std::string key = ConsensusGroupKey(file);
        if (key.empty())
            continue;
        std::string digest;
        // An unreadable copy has no vote, neither for the winner nor against it.
        if (!FileSha256(file, &digest))
            continue;
        ContentCount& count = groups[key][digest];
        // The first path in the order of the input stands for the content.
        if (count.copies++ == 0)
            count.firstPath = file;
    }
    ConsensusExemplarMap exemplars;
    for (const auto& [key, group] : groups)
        if (const auto exemplar = Decide(group))
            exemplars.emplace(key, *exemplar);
    return exemplars;
}

RepairItemReport RestoreConsensusExemplar(const fs::path& member, const ConsensusExemplar& exemplar,
                                          const BatchRepairOptions& options)
{
    RepairItemReport report;
    report.result = Result::Ok();
    report.input = common::MakeFileRef(member.string());
    report.sample = common::MakeFileRef(exemplar.sourcePath.string());
    report.category = RepairCategory::Unknown;
    report.mode = options.mode;
    report.inputSize = common::PathSize(member);

    std::string error;
    const ByteBuffer head = common::ReadBinaryHead(exemplar.sourcePath, common::kDetectionHead, &error);
    if (!error.empty()) {
        report.result = Result::Error(ResultCode::SourceUnreadable, error);
        return report;
    }
    DescribeSource(exemplar.sourcePath, head, &report);

    const double confidence = Confidence(exemplar);
    const std::string extension = common::ExtensionLower(member);
    // At Info severity this finding is not damage to IsDamage, so an analysis that carries it
    // still counts as unchanged.
    common::AddFinding(report, DamageKind::InvalidStructure, FindingSeverity::Info, FindingMessage(exemplar), 0, 0,
                       true, confidence);
    report.confidence = confidence;
    if (options.mode == RepairMode::AnalyzeOnly)
        return report;

    const fs::path output = common::ResolveOutputPath(member.string(), options.outputDirectory, "", "_repaired",
                                                      extension, options.overwrite, &error);
    if (output.empty() || !common::CopyFile(exemplar.sourcePath, output, options.overwrite, &error)) {
        // The finding says the file was restored, so it must go when the copy fails.
        report.findings.clear();
        report.confidence = 0.0;
        report.result = Result::Error(ResultCode::ConsensusCopyFailed, error);
        return report;
    }
    const OutputArtifact artifact = common::MakeArtifact(output, "consensus-restored-copy", extension);
    common::AddAction(report, "restore-consensus-exemplar",
                      "copied the unambiguous modal redundant replica into a new output file", artifact.sizeBytes);
    report.primaryArtifact = artifact;
    report.outputSize = artifact.sizeBytes;
    report.sampleUsed = true;
    report.outputWritten = true;
    return report;
}

} // namespace data_repair::features
