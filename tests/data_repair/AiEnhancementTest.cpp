// The enhancement feature: the mock copy, the composed command and how a real
// shell reads it, and the failure codes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "AiEnhancementFeature.h"
#include "MediaSupport.h"
#include "support/RunProgram.h"

using namespace data_repair;
using namespace data_repair::features;
using repair_test::ReadAll;
using repair_test::ScratchFolder;
using repair_test::WriteAll;
namespace fs = std::filesystem;

namespace {

// Keeps each progress report as "phase current/total", so one comparison checks the phases, their
// counts and their order. It lets the work run on: OnProgress returns true and IsCancelled returns
// false.
struct Recorder : IProgress {
    std::vector<std::string> phases;
    bool OnProgress(const Progress& p) override
    {
        phases.push_back(p.phase + " " + std::to_string(p.current) + "/" + std::to_string(p.total));
        return true;
    }
    bool IsCancelled() const override { return false; }
};

// Sets only the input path and the provider name. The rest keeps its defaults, which is why the
// external test expects the profile "blurry-photo" without setting one.
AiEnhancementOptions Options(const fs::path& input, const std::string& provider)
{
    AiEnhancementOptions options;
    options.input.path = input.string();
    options.provider.name = provider;
    return options;
}

} // namespace

TEST(AiEnhancement, MockCopiesByteForByteAndSaysNothingWasEnhanced)
{
    ScratchFolder folder;
    data_repair::ByteBuffer photo(5000);
    // The values wrap modulo 256 (i = 37 gives 259, stored as 3) and, 7 being odd, repeat only
    // after 256 bytes, so a copy shifted by a few bytes would differ.
    for (std::size_t i = 0; i < photo.size(); ++i)
        photo[i] = std::uint8_t(i * 7);
    WriteAll(folder / "photo.JPG", photo);
    // Occupies the first-choice output name, so the copy has to go to photo_enhanced_1.jpg instead
    // of overwriting this file. The upper-case extension of the input comes out in lower case.
    WriteAll(folder / "photo_enhanced.jpg", {1});
    Recorder progress;
    const RepairItemReport report = AiEnhancementFeature().Enhance(Options(folder / "photo.JPG", "mock"), &progress);
    ASSERT_TRUE(report.result.ok) << report.result.message;
    EXPECT_EQ(report.primaryArtifact.path, (folder / "photo_enhanced_1.jpg").string());
    EXPECT_EQ(ReadAll(report.primaryArtifact.path), photo);
    EXPECT_EQ(report.primaryArtifact.kind, "ai-enhanced");
    EXPECT_EQ(report.primaryArtifact.description, "jpg");
    EXPECT_EQ(report.category, RepairCategory::AiEnhance);
    EXPECT_EQ(report.inputSize, photo.size());
    ASSERT_EQ(report.actions.size(), 1u);
    EXPECT_EQ(report.actions[0].id, "mock-enhance");
    EXPECT_EQ(report.actions[0].description, "mock enhancement copied source asset");
    EXPECT_EQ(report.actions[0].value, photo.size());
    EXPECT_EQ(report.findings.at(0).message, "AI enhancement request is valid");
    EXPECT_EQ(report.limitations,
              std::vector<std::string>{"no enhancement was applied: the mock provider copied the input unchanged"});
    EXPECT_EQ(report.confidence, 0);
    EXPECT_EQ(progress.phases, (std::vector<std::string>{"prepare 0/2", "analyze 0/1", "enhance 1/2"}));

    // A description on the provider replaces the default text of the action. The null progress
    // pointer shows that reporting is optional.
    AiEnhancementOptions described = Options(folder / "photo.JPG", "mock");
    described.provider.description = "local preview enhancement";
    EXPECT_EQ(AiEnhancementFeature().Enhance(described, nullptr).actions.at(0).description,
              "local preview enhancement");

    // With no extension to carry over, the output gets ".bin".
    WriteAll(folder / "noext", {1, 2, 3});
    EXPECT_EQ(fs::path(AiEnhancementFeature().Enhance(Options(folder / "noext", "mock"), nullptr).primaryArtifact.path)
                  .filename(),
              "noext_enhanced.bin");
}

TEST(AiEnhancement, ExternalComposesTheCommandAndRunsNothing)
{
    ScratchFolder folder;
    WriteAll(folder / "photo.jpg", {1, 2, 3});
    AiEnhancementOptions options = Options(folder / "photo.jpg", "external");
    // Without dryRun the external provider fails with 51, yet the report still carries the
    // composed command and the "external-preview" action.
    const RepairItemReport refused = AiEnhancementFeature().Enhance(options, nullptr);
    EXPECT_EQ(refused.result.code, 51);
    const std::string in = (folder / "photo.jpg").string(), out = (folder / "photo_enhanced.jpg").string();
    ASSERT_EQ(refused.externalCommands.size(), 1u);
    EXPECT_EQ(refused.externalCommands[0],
              "ai-enhancer --input \"" + in + "\" --profile blurry-photo --output \"" + out + "\"");
    EXPECT_EQ(refused.actions.at(0).id, "external-preview");
    EXPECT_FALSE(fs::exists(out));

    // This parameter replaces the program name at the start of the command. rfind with position 0
    // can match only at the start, so a result of 0 below means the command begins with this text.
    options.parameters["ai-enhancer"] = "/opt/enhancer/bin/enhance";
    options.dryRun = true;
    const RepairItemReport dry = AiEnhancementFeature().Enhance(options, nullptr);
    ASSERT_TRUE(dry.result.ok);
    EXPECT_EQ(dry.externalCommands.at(0).rfind("/opt/enhancer/bin/enhance --input", 0), 0u);
    // A dry run succeeds while describing a file that was never made, hence size 0 and
    // outputWritten false.
    EXPECT_EQ(dry.primaryArtifact.kind, "dry-run-ai-enhancement");
    EXPECT_EQ(dry.primaryArtifact.sizeBytes, 0u);
    EXPECT_FALSE(dry.outputWritten);
    EXPECT_EQ(dry.confidence, 0.9);
    EXPECT_FALSE(fs::exists(out));
}

// Names a user could give a file: each must reach the enhancer as one argument,
// exactly as written, and run nothing of its own.
TEST(AiEnhancement, HostileNamesReachARealShellAsExactlyTheIntendedArguments)
{
    ScratchFolder folder;
    const fs::path marker = folder / "marker";
    // The space in the script's name means the program needs quoting as much as its arguments do.
    const fs::path script = folder / "show args";
    WriteAll(script, {});
    // Prints each argument on a line of its own. printf with %s leaves backslashes in an argument
    // alone, which the echo of some shells would interpret.
    std::ofstream(script) << "#!/bin/sh\nfor a do printf '%s\\n' \"$a\"; done\n";
    ::chmod(script.c_str(), 0755);
    // Should the shell run any part of a name or of the profile as a command, this creates the
    // marker file, which the end of each round looks for.
    const std::string touch = "touch " + marker.string();
    // Each awkward name meets a different shell rule: spaces split words, $(...) and backticks run
    // even inside double quotes, ";" ends a command, "$HOME" expands and "*" matches files.
    const std::vector<std::string> names = {
        "plain.jpg", "two words.jpg", "quote\".jpg", "dollar $(" + touch + ").jpg", "tick `" + touch + "`.jpg",
        "semi; " + touch + ";.jpg", "single ' quote.jpg", "$HOME.jpg", "back\\slash.jpg", "star *.jpg",
    };
    for (const std::string& name : names) {
        WriteAll(folder / name, {1});
        AiEnhancementOptions options = Options(folder / name, "external");
        options.profile = "soft; " + touch + " 'x' \"y\"";
        options.parameters["ai-enhancer"] = script.string();
        options.outputDirectory = (folder / "out dir").string();
        options.dryRun = true;
        const RepairItemReport report = AiEnhancementFeature().Enhance(options, nullptr);
        ASSERT_EQ(report.externalCommands.size(), 1u);
        // The whole command is the single argument after -c, so a shell parses it exactly once.
        const repair_test::ProgramRun run = repair_test::RunProgram({"/bin/sh", "-c", report.externalCommands[0]});
        ASSERT_EQ(run.exitCode, 0) << report.externalCommands[0] << "\n" << run.err;
        // The script prints its arguments but not its own name, so the list starts at --input. The
        // output path is compared with the unquoted one in the report.
        const std::string expected = "--input\n" + (folder / name).string() + "\n--profile\n" + options.profile +
                                     "\n--output\n" + report.primaryArtifact.path + "\n";
        EXPECT_EQ(run.out, expected) << report.externalCommands[0];
        EXPECT_FALSE(fs::exists(marker)) << report.externalCommands[0];
    }
}

TEST(AiEnhancement, FailureCodes)
{
    ScratchFolder folder;
    WriteAll(folder / "a.png", {1});
    // An empty provider name gives 50 from both Enhance and Analyze, with a finding that names the
    // valid choices.
    const RepairItemReport none = AiEnhancementFeature().Enhance(Options(folder / "a.png", ""), nullptr);
    EXPECT_EQ(none.result.code, 50);
    EXPECT_EQ(none.result.message, "AI enhancement provider is not configured");
    EXPECT_EQ(none.findings.at(0).message, "configure provider=mock or provider=external");
    EXPECT_EQ(none.confidence, 0);
    EXPECT_EQ(AiEnhancementFeature().Analyze(Options(folder / "a.png", ""), nullptr).result.code, 50);

    // Only "mock" copies: another name, with or without a description, fails.
    AiEnhancementOptions capital = Options(folder / "a.png", "Mock");
    // Analyze accepts any of these names as configured; the exact, case-sensitive match is made
    // only when Enhance has to pick a provider.
    EXPECT_TRUE(AiEnhancementFeature().Analyze(capital, nullptr).result.ok);
    EXPECT_EQ(AiEnhancementFeature().Enhance(capital, nullptr).result.code, 50);
    capital.provider.description = "some service";
    const RepairItemReport unknown = AiEnhancementFeature().Enhance(capital, nullptr);
    EXPECT_EQ(unknown.result.code, 50);
    EXPECT_FALSE(unknown.outputWritten);
    EXPECT_FALSE(fs::exists(folder / "a_enhanced.png"));

    // A missing input has a code of its own, 52, even though the provider is valid.
    const RepairItemReport missing = AiEnhancementFeature().Enhance(Options(folder / "gone.png", "mock"), nullptr);
    EXPECT_EQ(missing.result.code, 52);
    EXPECT_EQ(missing.inputSize, 0u);
}
