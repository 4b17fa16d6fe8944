/*
 * Answers an enhancement request with a single RepairItemReport that is handed from step to step.
 * Analyze fills in the facts about the input and decides whether a provider is configured; Enhance
 * starts from that report, resolves the output path and passes both to CopyWay or ExternalWay,
 * which add the outcome. Failures are told through report.result, so a caller has to look at it
 * before using the artifact. The class keeps no state between calls.
 */
#include "AiEnhancementFeature.h"

#include <filesystem>
#include <string_view>

#include "CoreUtil.h"
#include "RepairReport.h"

namespace data_repair::features {

namespace {

constexpr RepairCategory kEnhanceCategory = RepairCategory::AiEnhance;
const char* const kNotConfigured = "AI enhancement provider is not configured";

// Characters that mean nothing to a POSIX shell, bare or in double quotes.
// Bytes of multi-byte UTF-8 characters are among them.
bool IsPlain(const std::string& text)
{
    // An empty argument left bare would vanish from the command line; refusing it here makes Quote
    // write it as ''.
    if (text.empty())
        return false;
    // Read as unsigned, since a signed char would make the bytes from 0x80 up negative and fail
    // the comparison.
    for (unsigned char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80 ||
                           std::string_view("_@%+=:,./-").find(char(c)) != std::string_view::npos;
        if (!plain)
            return false;
    }
    return true;
}

// Inside single quotes the shell treats nothing as special except the closing quote, which cannot
// be escaped there. Each one therefore closes the text, adds \' and opens it again: it's becomes
// 'it'\''s'.
std::string SingleQuoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The plain check comes first because double quotes would still let the shell expand $ and
// backquotes. The path /tmp/a.png gives "/tmp/a.png", the path /tmp/a b.png gives '/tmp/a b.png',
// and a plain word that is no path stays bare.
std::string Quote(const CommandArgument& argument)
{
    if (!IsPlain(argument.text))
        return SingleQuoted(argument.text);
    return argument.isPath ? "\"" + argument.text + "\"" : argument.text;
}

} // namespace

void AiEnhancementFeature::AddFinding(RepairItemReport& report, DamageKind kind, FindingSeverity severity,
                                      std::string message, bool repairable, double confidence)
{
    common::AddFinding(report, kind, severity, std::move(message), 0, 0, repairable, confidence);
}

void AiEnhancementFeature::AddAction(RepairItemReport& report, std::string id, std::string description,
                                     std::uint64_t value)
{
    common::AddAction(report, std::move(id), std::move(description), value);
}

std::vector<CommandArgument> AiEnhancementFeature::ExternalCommand(const AiEnhancementOptions& options,
                                                                   const std::string& output)
{
    // The "ai-enhancer" parameter replaces the program name as one argument. A value with spaces
    // is quoted as one word, so it cannot carry extra options.
    const auto named = options.parameters.find("ai-enhancer");
    const std::string command = named != options.parameters.end() ? named->second : "ai-enhancer";
    return {{command, false},         {"--input", false},  {options.input.path, true}, {"--profile", false},
            {options.profile, false}, {"--output", false}, {output, true}};
}

std::string AiEnhancementFeature::CommandText(const std::vector<CommandArgument>& arguments)
{
    std::string text;
    // Testing for empty text to place the separator works because Quote returns at least two quote
    // characters, even for an empty argument.
    for (const CommandArgument& argument : arguments)
        text += (text.empty() ? "" : " ") + Quote(argument);
    return text;
}

RepairItemReport AiEnhancementFeature::Analyze(const AiEnhancementOptions& options, IProgress* progress) const
{
    common::ReportProgress(progress, kEnhanceCategory, "analyze", options.input.path, 0, 1);
    RepairItemReport report;
    report.result = Result::Ok();
    report.input = options.input;
    report.category = kEnhanceCategory;
    report.mode = RepairMode::Quick;
    const std::filesystem::path input(options.input.path);
    report.format = common::ExtensionLower(input);
    report.inputSize = common::PathSize(input);
    // A name, a description or a dry run is enough here; the name is not compared with the known
    // ones. Enhance does that, so an unknown provider passes Analyze and is refused there.
    if (!options.provider.name.empty() || !options.provider.description.empty() || options.dryRun) {
        AddFinding(report, DamageKind::None, FindingSeverity::Info, "AI enhancement request is valid", true, 1.0);
        report.confidence = 1.0;
    } else {
        report.result = Result::Error(ResultCode::ProviderNotConfigured, kNotConfigured);
        AddFinding(report, DamageKind::ExternalProviderMissing, FindingSeverity::Error,
                   "configure provider=mock or provider=external", false, 1.0);
    }
    return report;
}

RepairItemReport AiEnhancementFeature::Enhance(const AiEnhancementOptions& options, IProgress* progress) const
{
    common::ReportProgress(progress, kEnhanceCategory, "prepare", options.input.path, 0, 2);
    RepairItemReport report = Analyze(options, progress);
    // A file without an extension gets "bin" for its output name and artifact.
    const std::string extension = report.format.empty() ? "bin" : report.format;
    // An empty path means that none could be made; the mock branch then reports the reason left in
    // pathError.
    std::string pathError;
    const std::filesystem::path output =
        common::ResolveOutputPath(options.input.path, options.outputDirectory, options.outputName, "_enhanced",
                                  extension, options.overwrite, &pathError);
    if (!report.result.ok)
        return report;
    // Tested before the mock provider, so a dry run with provider "mock" also copies nothing.
    if (options.provider.name == "external" || options.dryRun)
        return ExternalWay(std::move(report), options, output.string(), extension);
    // Only the mock provider copies; any other name would pass an unchanged
    // file off as enhanced.
    if (options.provider.name == "mock") {
        if (output.empty()) {
            report.result = Result::Error(ResultCode::EnhancedCopyFailed, pathError);
            report.confidence = 0;
            return report;
        }
        return CopyWay(std::move(report), options, output.string(), extension, progress);
    }
    // Reached by an unknown name, and by a request that passed Analyze on its description alone.
    report.result = Result::Error(ResultCode::ProviderNotConfigured, kNotConfigured);
    report.confidence = 0;
    return report;
}

RepairItemReport AiEnhancementFeature::CopyWay(RepairItemReport report, const AiEnhancementOptions& options,
                                               const std::string& output, const std::string& extension,
                                               IProgress* progress) const
{
    common::ReportProgress(progress, kEnhanceCategory, "enhance", options.input.path, 1, 2);
    std::string error;
    // On failure the report goes back before an action or artifact is added, so it does not claim
    // an output.
    if (!common::CopyFile(options.input.path, output, options.overwrite, &error)) {
        report.result = Result::Error(ResultCode::EnhancedCopyFailed, error);
        report.confidence = 0;
        return report;
    }
    const std::string description = options.provider.description.empty() ? "mock enhancement copied source asset"
                                                                          : options.provider.description;
    AddAction(report, "mock-enhance", description, common::PathSize(output));
    report.primaryArtifact = common::MakeArtifact(output, "ai-enhanced", extension);
    report.outputWritten = true;
    // Taken from the artifact so that the two sizes in the report agree.
    report.outputSize = report.primaryArtifact.sizeBytes;
    report.limitations.push_back("no enhancement was applied: the mock provider copied the input unchanged");
    // Replaces the 1.0 set by Analyze: the result stays OK, but the copy is no enhancement.
    report.confidence = 0;
    return report;
}

RepairItemReport AiEnhancementFeature::ExternalWay(RepairItemReport report, const AiEnhancementOptions& options,
                                                   const std::string& output, const std::string& extension) const
{
    // Recorded before the dry-run test, so a refused request still shows its command.
    report.externalCommands.push_back(CommandText(ExternalCommand(options, output)));
    AddAction(report, "external-preview", "built external AI enhancement command preview", 1);
    if (!options.dryRun) {
        report.result = Result::Error(ResultCode::ExternalProviderDisabled,
                                      "external AI enhancement execution is not enabled in the core library");
        report.confidence = 0;
        return report;
    }
    // The artifact names the planned path with size 0, as nothing has been written.
    report.primaryArtifact = OutputArtifact{output, "dry-run-ai-enhancement", extension, 0};
    report.outputWritten = false;
    report.confidence = 0.9;
    return report;
}

} // namespace data_repair::features
