// Redundant-copy consensus: group keys, the majority decision over real
// files, restored copies and their reports, the batch counting them, and the
// block-wise SHA-256 against sha256sum.
#include <gtest/gtest.h>

#include <algorithm>

#include "BatchRepairFeature.h"
#include "CoreUtil.h"
#include "MediaSupport.h"
#include "RedundantCopyConsensus.h"
#include "platform/Sha256Hasher.h"
#include "support/RunProgram.h"

namespace fs = std::filesystem;
using namespace data_repair;
using namespace data_repair::features;
using namespace repair_test;

namespace {

// A letter stands for one content: equal fills give byte-identical files, and different fills
// still give files of the same default size, so only hashing or comparing the bytes can tell such
// copies apart.
ByteBuffer Content(char fill, std::size_t size = 100)
{
    return ByteBuffer(size, std::uint8_t(fill));
}

// Writes "<name>__<n>.bin" for each content given, in order.
std::vector<fs::path> WriteCopies(const ScratchFolder& folder, const std::string& name,
                                  const std::vector<ByteBuffer>& contents)
{
    std::vector<fs::path> paths;
    // The number in the name is the index into the list, so the returned path i holds contents[i];
    // later checks rebuild a source's name from that index. An empty buffer gives an empty file.
    for (std::size_t i = 0; i < contents.size(); ++i) {
        paths.push_back(folder / (name + "__" + std::to_string(i) + ".bin"));
        WriteAll(paths.back(), contents[i]);
    }
    return paths;
}

} // namespace

// The key is the file name up to its first "__" plus the last extension in lower case; the folder
// drops out, while the stem keeps its case. So "dir/Report__b.pdf" joins "Report__a.PDF" but
// "report__c.pdf" does not. A name without "__", or with nothing before it, gives an empty key.
TEST(RedundantCopyConsensus, GroupKeys)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Report__a.PDF", "Report.pdf"}, {"dir/Report__b.pdf", "Report.pdf"}, {"report__c.pdf", "report.pdf"},
        {"a__b__c.jpg", "a.jpg"},        {"photo__2.jpeg", "photo.jpeg"},     {"x__", "x."},
        {"__x.jpg", ""},                 {"plain.jpg", ""},                   {"a_b.jpg", ""},
        {"arch__1.tar.gz", "arch.gz"},
    };
    for (const auto& [path, key] : cases)
        EXPECT_EQ(ConsensusGroupKey(path), key) << path;
}

TEST(RedundantCopyConsensus, MajorityDecision)
{
    struct Case {
        std::string name;
        std::vector<char> copies; // content of each copy, in list order
        bool wins;
        char winner;
        std::uint64_t identical, runnerUp;
    };
    // The runner-up is the largest single rival content, not the sum of the others: in c, a, a, b,
    // a the winner has 3 and the runner-up 1, though two copies disagree. A tie of 3 to 3 has no
    // winner, and neither has 2 to 1, where only two copies agree.
    const std::vector<Case> cases = {
        {"three", {'a', 'a', 'a'}, true, 'a', 3, 0},
        {"four-three", {'b', 'a', 'a', 'b', 'a', 'b', 'a'}, true, 'a', 4, 3},
        {"three-one-one", {'c', 'a', 'a', 'b', 'a'}, true, 'a', 3, 1},
        {"three-three", {'a', 'b', 'a', 'b', 'a', 'b'}, false, 0, 0, 0},
        {"two-one", {'a', 'a', 'b'}, false, 0, 0, 0},
    };
    ScratchFolder folder;
    std::vector<fs::path> all;
    for (const Case& c : cases) {
        std::vector<ByteBuffer> contents;
        for (char fill : c.copies)
            contents.push_back(Content(fill));
        const auto paths = WriteCopies(folder, c.name, contents);
        all.insert(all.end(), paths.begin(), paths.end());
    }
    // Every group goes into one call although they share contents, so copies must be counted
    // within their key: the two 'a' files of "two-one" must not gain votes from the 'a' files of
    // other groups.
    const ConsensusExemplarMap exemplars = BuildConsensusExemplars(all);
    for (const Case& c : cases) {
        const auto found = exemplars.find(c.name + ".bin");
        // A group without a winner has no entry at all, which is why the zeros in the losing cases
        // are never compared.
        ASSERT_EQ(found != exemplars.end(), c.wins) << c.name;
        if (!c.wins)
            continue;
        // The source is the earliest listed copy with the winning content: for c, a, a, b, a that
        // is index 1, the file "three-one-one__1.bin".
        const std::size_t first = std::find(c.copies.begin(), c.copies.end(), c.winner) - c.copies.begin();
        EXPECT_EQ(found->second.sourcePath, folder / (c.name + "__" + std::to_string(first) + ".bin")) << c.name;
        EXPECT_EQ(found->second.identicalCopies, c.identical) << c.name;
        EXPECT_EQ(found->second.runnerUpCopies, c.runnerUp) << c.name;
    }
}

TEST(RedundantCopyConsensus, UnreadableMembersAndEmptyCopies)
{
    ScratchFolder folder;
    auto paths = WriteCopies(folder, "doc", {Content('a'), Content('a'), Content('a')});
    // Both bad members share the key "doc.bin", yet they count neither as identical copies nor as
    // a rival content, so the result stays 3 to 0.
    paths.push_back(folder / "doc__gone.bin");           // listed, then vanished
    fs::create_directory(folder / "doc__folder.bin");   // a folder in a file's place
    paths.push_back(folder / "doc__folder.bin");
    // Emptiness is a content like any other: three empty files outvote the one that holds data,
    // and restoring that one yields an empty file.
    const auto empties = WriteCopies(folder, "empty", {{}, {}, {}, Content('z')});
    paths.insert(paths.end(), empties.begin(), empties.end());

    const ConsensusExemplarMap exemplars = BuildConsensusExemplars(paths);
    ASSERT_EQ(exemplars.count("doc.bin"), 1u);
    EXPECT_EQ(exemplars.at("doc.bin").identicalCopies, 3u);
    EXPECT_EQ(exemplars.at("doc.bin").runnerUpCopies, 0u);
    ASSERT_EQ(exemplars.count("empty.bin"), 1u);
    EXPECT_EQ(exemplars.at("empty.bin").runnerUpCopies, 1u);

    // An unreadable member is restored like any other.
    BatchRepairOptions options;
    options.outputDirectory = (folder / "out").string();
    const RepairItemReport gone = RestoreConsensusExemplar(folder / "doc__gone.bin", exemplars.at("doc.bin"), options);
    ASSERT_TRUE(gone.result.ok) << gone.result.message;
    EXPECT_EQ(gone.primaryArtifact.path, (folder / "out/doc__gone_repaired.bin").string());
    EXPECT_EQ(ReadAll(gone.primaryArtifact.path), Content('a'));

    const RepairItemReport empty = RestoreConsensusExemplar(empties[3], exemplars.at("empty.bin"), options);
    ASSERT_TRUE(empty.result.ok) << empty.result.message;
    EXPECT_TRUE(ReadAll(empty.primaryArtifact.path).empty());
    EXPECT_TRUE(empty.outputWritten);
    // Confidence is one minus runner-up over identical copies, here 1 - 1/3.
    EXPECT_DOUBLE_EQ(empty.confidence, 1.0 - 1.0 / 3.0);

    // The source gone by restoration time, and an output that cannot be made.
    ConsensusExemplar lost = exemplars.at("doc.bin");
    lost.sourcePath = folder / "doc__gone.bin";
    EXPECT_EQ(RestoreConsensusExemplar(paths[0], lost, options).result.code, 62);
    // A regular file stands where the output folder should be, so nothing can be created under it;
    // the failed restoration must not leave a finding that claims success.
    WriteAll(folder / "blocker", {});
    options.outputDirectory = (folder / "blocker").string();
    const RepairItemReport blocked = RestoreConsensusExemplar(paths[0], exemplars.at("doc.bin"), options);
    EXPECT_EQ(blocked.result.code, 63);
    EXPECT_FALSE(blocked.outputWritten);
    EXPECT_TRUE(blocked.findings.empty());
}

TEST(RedundantCopyConsensus, BatchRestoresEveryMemberOfAWinningGroup)
{
    ScratchFolder folder;
    fs::create_directories(folder / "in");
    const ByteBuffer good = ReadAll(VEMTRA_SOURCE_DIR "/README.md");
    ByteBuffer bad = good;
    // One flipped byte keeps the size equal, so the two contents differ only in their middle.
    bad[bad.size() / 2] ^= 0xFF;
    for (const auto& [name, bytes] : std::vector<std::pair<std::string, ByteBuffer>>{
             {"notes__a.TXT", bad}, {"notes__b.txt", good}, {"notes__c.txt", good},
             {"notes__d.txt", good}, {"notes__e.txt", bad}, {"odd__a.bin", Content('q')}})
        WriteAll(folder / "in" / name, bytes);
    BatchRepairOptions options;
    options.roots = {(folder / "in").string()};
    options.outputDirectory = (folder / "out").string();
    options.redundantCopyConsensus = true;
    // Named by a pattern, odd__a.bin (no winning group, nothing a repair
    // knows) fails; without one it is passed over.
    options.includePatterns = {"*"};

    // Analysis reports the winning group and writes nothing.
    RepairBatchReport report = BatchRepairFeature().Analyze(options, nullptr);
    EXPECT_FALSE(fs::exists(folder / "out"));
    EXPECT_EQ(report.repaired, 0u);
    EXPECT_EQ(report.failed, 1u); // odd__a.bin is nothing the features know
    EXPECT_EQ(report.result.code, 60);
    for (const RepairItemReport& item : report.items) {
        // A prefix test: rfind from position 0 can match only at the start of the name.
        if (item.input.fileName.rfind("notes", 0) != 0)
            continue;
        ASSERT_EQ(item.findings.size(), 1u);
        EXPECT_EQ(item.findings[0].message, "restored from an explicit redundant-copy consensus (3 identical copies, "
                                            "runner-up 2)");
        EXPECT_FALSE(item.outputWritten);
    }

    report = BatchRepairFeature().Repair(options, nullptr);
    // The three members that already hold the winning content are written out too, hence five
    // repaired items and five times the size in output bytes.
    EXPECT_EQ(report.repaired, 5u);
    EXPECT_EQ(report.failed, 1u);
    EXPECT_EQ(report.result.code, 61);
    EXPECT_EQ(report.result.message, "batch completed with 1 failed item(s) out of 6");
    EXPECT_EQ(report.outputBytes, 5 * good.size());
    for (const char* name : {"notes__a_repaired.txt", "notes__b_repaired.txt", "notes__c_repaired.txt",
                             "notes__d_repaired.txt", "notes__e_repaired.txt"})
        EXPECT_EQ(ReadAll(folder / "out" / name), good) << name;
    // Looked up by name, so the test does not depend on the order of the items.
    const auto restored = std::find_if(report.items.begin(), report.items.end(), [](const RepairItemReport& item) {
        return item.input.fileName == "notes__a.TXT";
    });
    ASSERT_NE(restored, report.items.end());
    EXPECT_EQ(restored->primaryArtifact.kind, "consensus-restored-copy");
    EXPECT_EQ(restored->primaryArtifact.description, "txt");
    EXPECT_EQ(restored->category, RepairCategory::Document);
    // Three copies against two give 1 - 2/3, about 0.33: a narrow win is reported with low
    // confidence.
    EXPECT_DOUBLE_EQ(restored->confidence, 1.0 - 2.0 / 3.0);
    ASSERT_EQ(restored->actions.size(), 1u);
    EXPECT_EQ(restored->actions[0].id, "restore-consensus-exemplar");
    EXPECT_EQ(restored->actions[0].value, good.size());
    EXPECT_TRUE(restored->sampleUsed);
    EXPECT_EQ(ReadAll(folder / "in/notes__a.TXT"), bad); // inputs are never changed

    // Without a pattern the odd file moves from the failures to the unrecognised list, and the
    // batch as a whole succeeds. The outputs of the previous run are still in place, so this run
    // has to overwrite them.
    options.includePatterns.clear();
    options.overwrite = true;
    report = BatchRepairFeature().Repair(options, nullptr);
    EXPECT_TRUE(report.result.ok) << report.result.message;
    EXPECT_EQ(report.repaired, 5u);
    EXPECT_EQ(report.unrecognised, std::vector<std::string>{(folder / "in/odd__a.bin").string()});
}

TEST(RedundantCopyConsensus, BlockHashingMatchesSha256sum)
{
    if (!HaveProgram("sha256sum"))
        GTEST_SKIP() << "sha256sum is needed";
    ScratchFolder folder;
    // SHA-256 pads with one byte and an 8-byte length to 64-byte blocks: 55 bytes still fit one
    // block (55 + 1 + 8 = 64), 56 need a second. The large sizes lie on and one byte past a
    // mebibyte boundary, where reading in pieces could lose or repeat data.
    for (const std::size_t size : {std::size_t(0), std::size_t(55), std::size_t(56), std::size_t(64),
                                   std::size_t(1) << 20, (std::size_t(1) << 20) + 1, std::size_t(3) << 20}) {
        ByteBuffer bytes(size);
        // The shift adds one after every 512 bytes, so neighbouring stretches differ: byte 0 is 0,
        // byte 512 is 1.
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = std::uint8_t(i * 131 + (i >> 9));
        const fs::path file = folder / ("f" + std::to_string(size));
        WriteAll(file, bytes);
        std::string digest;
        ASSERT_TRUE(FileSha256(file, &digest));
        const ProgramRun reference = RunProgram({"sha256sum", file.string()});
        // The tool prints 64 hex digits and then the file name; only the digits are compared.
        EXPECT_EQ(digest, reference.out.substr(0, 64)) << size;
        EXPECT_EQ(digest, vemtra::platform::Sha256Hasher::hex(
                              vemtra::platform::Sha256Hasher::digestOf(bytes.data(), bytes.size())))
            << size;
    }
    std::string digest;
    EXPECT_FALSE(FileSha256(folder / "missing", &digest));
    // A folder must be refused like a missing file, not hashed as if it were empty.
    EXPECT_FALSE(FileSha256(folder.path(), &digest));
}
