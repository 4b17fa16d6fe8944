/*
 * Turns the shared enumerations into lower-case names and reads a repair mode back from text. Each
 * ToString uses the enumerator's number as an index into a static table, so a table must keep its
 * enum's order and grow with it; a number outside the table gives a default name instead of a read
 * past the end. RepairModeFromString takes more spellings than ToString writes, and the four mode
 * names written here each lead back to their own mode.
 */
#include "CommonTypes.h"

#include <array>

namespace data_repair {

std::string ToString(RepairCategory category)
{
    static const std::array<const char*, 6> names = {"video", "audio", "photo", "document", "archive", "ai-enhance"};
    const auto value = static_cast<std::int32_t>(category);
    // RepairCategory::Unknown is 6 while the table holds indexes 0 to 5, so it has no entry and
    // gets its name from this fallback.
    return value >= 0 && value < std::int32_t(names.size()) ? names[value] : "unknown";
}

std::string ToString(RepairMode mode)
{
    static const std::array<const char*, 4> names = {"analyze-only", "quick", "advanced", "extract-only"};
    const auto value = static_cast<std::int32_t>(mode);
    return value >= 0 && value < std::int32_t(names.size()) ? names[value] : "quick";
}

std::string ToString(DamageKind kind)
{
    static const std::array<const char*, 19> names = {
        "none",           "unknown",        "unsupported-format",  "missing-header",    "missing-footer",
        "truncated-data", "invalid-checksum", "bad-container-index", "missing-metadata",  "invalid-structure",
        "invalid-marker", "missing-scan",   "header-corruption",   "embedded-preview",  "missing-preview",
        "sample-mismatch", "encrypted-container", "missing-index", "external-provider-missing"};
    const auto value = static_cast<std::int32_t>(kind);
    return value >= 0 && value < std::int32_t(names.size()) ? names[value] : "unknown";
}

std::string ToString(FindingSeverity severity)
{
    static const std::array<const char*, 3> names = {"info", "warning", "error"};
    const auto value = static_cast<std::int32_t>(severity);
    return value >= 0 && value < std::int32_t(names.size()) ? names[value] : "info";
}

std::string ToString(RepairOutcome outcome)
{
    static const std::array<const char*, 5> names = {"unsettled", "repaired", "partial", "unchanged", "failed"};
    const auto value = static_cast<std::int32_t>(outcome);
    return value >= 0 && value < std::int32_t(names.size()) ? names[value] : "unsettled";
}

RepairMode RepairModeFromString(const std::string& text)
{
    std::string lower = text;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    if (lower == "check" || lower == "analyze" || lower == "analyze-only")
        return RepairMode::AnalyzeOnly;
    if (lower == "sample" || lower == "advanced")
        return RepairMode::Advanced;
    if (lower == "extract" || lower == "preview" || lower == "extract-only")
        return RepairMode::ExtractOnly;
    // Empty or unrecognised text ends here as well: a misspelt mode becomes Quick and no error is
    // raised.
    return RepairMode::Quick;
}

} // namespace data_repair
