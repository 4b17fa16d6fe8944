/*
 * Pins down the plain value types that the repair code passes around: the text of each enumerator,
 * how a mode is parsed from text, the defaults of a fresh struct, and how a report copies and
 * moves. Texts and defaults are compared as exact literals, so changing one means changing it here
 * too. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "CommonTypes.h"

using namespace data_repair;

TEST(RepairTypes, EnumerationTextsIncludingOutOfRangeValues)
{
    EXPECT_EQ(ToString(RepairCategory::Video), "video");
    EXPECT_EQ(ToString(RepairCategory::AiEnhance), "ai-enhance");
    EXPECT_EQ(ToString(RepairCategory::Unknown), "unknown");
    EXPECT_EQ(ToString(static_cast<RepairCategory>(42)), "unknown");
    EXPECT_EQ(ToString(static_cast<RepairCategory>(-1)), "unknown");
    EXPECT_EQ(ToString(RepairMode::AnalyzeOnly), "analyze-only");
    EXPECT_EQ(ToString(RepairMode::ExtractOnly), "extract-only");
    // The fallback differs by enumeration: a stray mode reads as "quick" and a stray severity as
    // "info", while category and damage kind give "unknown".
    EXPECT_EQ(ToString(static_cast<RepairMode>(9)), "quick");
    EXPECT_EQ(ToString(FindingSeverity::Error), "error");
    EXPECT_EQ(ToString(static_cast<FindingSeverity>(7)), "info");
    // Indexed by the numeric value of DamageKind, so the order here is the order of the
    // enumerators. One inserted in the middle shifts the texts after it.
    const char* kinds[] = {"none",           "unknown",          "unsupported-format",  "missing-header",
                           "missing-footer", "truncated-data",   "invalid-checksum",    "bad-container-index",
                           "missing-metadata", "invalid-structure", "invalid-marker",   "missing-scan",
                           "header-corruption", "embedded-preview", "missing-preview",  "sample-mismatch",
                           "encrypted-container", "missing-index", "external-provider-missing"};
    for (int value = 0; value < 19; ++value)
        EXPECT_EQ(ToString(static_cast<DamageKind>(value)), kinds[value]) << value;
    // 19 is the first value past the table. It gives the same text as value 1, so the text alone
    // cannot tell the two apart.
    EXPECT_EQ(ToString(static_cast<DamageKind>(19)), "unknown");
}

TEST(RepairTypes, RepairModeFromString)
{
    // Case is ignored but spaces are not trimmed: "ANALYZE" is found, while "analyze " and "
    // advanced" match nothing and fall back to Quick, as the empty text does.
    const std::pair<const char*, RepairMode> cases[] = {
        {"check", RepairMode::AnalyzeOnly},   {"ANALYZE", RepairMode::AnalyzeOnly},
        {"analyze-only", RepairMode::AnalyzeOnly}, {"sample", RepairMode::Advanced},
        {"Advanced", RepairMode::Advanced},   {" advanced", RepairMode::Quick},
        {"PREVIEW", RepairMode::ExtractOnly}, {"extract", RepairMode::ExtractOnly},
        {"extract-only", RepairMode::ExtractOnly}, {"", RepairMode::Quick},
        {"quick", RepairMode::Quick},         {"analyze ", RepairMode::Quick},
    };
    for (const auto& [text, mode] : cases)
        EXPECT_EQ(RepairModeFromString(text), mode) << '"' << text << '"';
}

TEST(RepairTypes, DefaultsAndValueSemantics)
{
    const RepairItemReport fresh;
    EXPECT_FALSE(fresh.result.ok);
    EXPECT_EQ(fresh.result.code, 0);
    EXPECT_EQ(fresh.category, RepairCategory::Unknown);
    EXPECT_EQ(fresh.mode, RepairMode::Quick);
    EXPECT_EQ(fresh.confidence, 0.0);

    const RepairOptions options;
    EXPECT_EQ(options.mode, RepairMode::Quick);
    EXPECT_FALSE(options.overwrite);
    EXPECT_FALSE(options.extractPreview);
    EXPECT_TRUE(options.reservedFlag);
    EXPECT_EQ(options.reservedNumber, 120);
    const BatchRepairOptions batch;
    EXPECT_TRUE(batch.recursive);
    EXPECT_TRUE(batch.usePhotoSample);
    EXPECT_FALSE(batch.redundantCopyConsensus);
    EXPECT_EQ(ProviderConfig().reservedNumber, 60);
    EXPECT_EQ(AiEnhancementOptions().profile, "blurry-photo");

    EXPECT_TRUE(Result::Ok().ok);
    const Result error = Result::Error(20, "x");
    EXPECT_FALSE(error.ok);
    EXPECT_EQ(error.code, 20);

    RepairItemReport report;
    report.artifacts.resize(3, OutputArtifact{"a", "k", "d", 7});
    report.findings.resize(5);
    report.limitations = {"one", "two"};
    // Taken before the move below, so it still holds the contents to compare with once report has
    // been emptied.
    RepairItemReport copy = report;
    EXPECT_EQ(copy.artifacts.size(), 3u);
    EXPECT_EQ(copy.artifacts[2].sizeBytes, 7u);
    EXPECT_EQ(copy.findings.size(), 5u);
    RepairItemReport moved = std::move(report);
    EXPECT_EQ(moved.limitations, copy.limitations);
    EXPECT_TRUE(report.artifacts.empty()); // NOLINT: a moved-from vector is empty and usable
    report.limitations.push_back("still usable");
    // A count of one also shows that the move left no old limitations behind.
    EXPECT_EQ(report.limitations.size(), 1u);
}
