#include "RepairReport.h"

#include <exception>
#include <new>

#include "CoreUtil.h"
#include "FormatDetection.h"

namespace data_repair::common {

RepairItemReport NewReport(RepairCategory category, const RepairOptions& options, ByteView bytes)
{
    RepairItemReport report;
    report.result = Result::Ok();
    report.input = options.input;
    report.sample = options.sample;
    report.category = category;
    report.mode = options.mode;
    report.format = DetectFormat(std::filesystem::path(options.input.path), bytes);
    report.inputSize = bytes.size();
    return report;
}

RepairItemReport FailedReport(RepairCategory category, RepairMode mode, const FileRef& input, Result result)
{
    RepairItemReport report;
    report.category = category;
    report.mode = mode;
    report.input = input;
    report.result = std::move(result);
    return report;
}

void AddFinding(RepairItemReport& report, DamageKind kind, FindingSeverity severity, std::string message,
                std::uint64_t offset, std::uint64_t length, bool repairable, double confidence)
{
    report.findings.push_back(RepairFinding{kind, severity, std::move(message), offset, length, confidence, repairable});
}

void AddAction(RepairItemReport& report, std::string id, std::string description, std::uint64_t value)
{
    report.actions.push_back(RepairAction{std::move(id), std::move(description), value});
}

namespace {

using PathWriter = std::function<bool(const std::filesystem::path&, std::string*)>;

bool WriteNamed(const RepairOptions& options, const OutputName& name, const PathWriter& write,
                const std::string& kind, const std::string& description, OutputArtifact* artifact, std::string* error)
{
    try {
        const std::filesystem::path path =
            ResolveOutputPath(options.input.path, options.outputDirectory, name.useOptionsName ? options.outputName : "",
                              name.suffix, name.extension, options.overwrite, error);
        if (path.empty() || !write(path, error))
            return false;
        *artifact = MakeArtifact(path, kind, description);
        return true;
    } catch (const std::exception& e) {
        *error = std::string("failed to write output file: ") + e.what();
    } catch (...) {
        *error = "failed to write output file";
    }
    return false;
}

} // namespace

bool WriteOutput(const RepairOptions& options, const OutputName& name, const ByteBuffer& bytes,
                 const std::string& kind, const std::string& description, OutputArtifact* artifact,
                 std::string* error)
{
    return WriteNamed(
        options, name,
        [&](const std::filesystem::path& path, std::string* e) {
            return WriteBinaryFile(path, bytes, e, options.overwrite);
        },
        kind, description, artifact, error);
}

bool WriteOutputPieces(const RepairOptions& options, const OutputName& name, const std::vector<OutputPiece>& pieces,
                       const std::string& kind, const std::string& description, OutputArtifact* artifact,
                       std::string* error)
{
    return WriteNamed(
        options, name,
        [&](const std::filesystem::path& path, std::string* e) {
            return WriteBinaryPieces(path, pieces, e, options.overwrite);
        },
        kind, description, artifact, error);
}

bool WriteOutputStream(const RepairOptions& options, const OutputName& name, const ByteProducer& produce,
                       const std::string& kind, const std::string& description, OutputArtifact* artifact,
                       std::string* error)
{
    return WriteNamed(
        options, name,
        [&](const std::filesystem::path& path, std::string* e) {
            return WriteBinaryStream(path, produce, e, options.overwrite);
        },
        kind, description, artifact, error);
}

void SetPrimaryOutput(RepairItemReport& report, const OutputArtifact& artifact)
{
    report.primaryArtifact = artifact;
    report.artifacts.push_back(artifact);
    report.outputSize = artifact.sizeBytes;
    report.outputWritten = true;
}

RepairItemReport ReadInputAndRun(const RepairOptions& options, IProgress* progress, RepairCategory category,
                                 RepairMode failureMode, const InputHandler& handler)
{
    auto failed = [&](RepairMode mode, std::string message) {
        return FailedReport(category, mode, options.input, Result::Error(2, std::move(message)));
    };
    try {
        ReportProgress(progress, category, "read", options.input.path, 0, 1);
        std::string error;
        const ByteBuffer bytes = ReadBinaryFile(std::filesystem::path(options.input.path), &error);
        if (bytes.empty() && !error.empty())
            return failed(failureMode, error);
        try {
            return handler(bytes);
        } catch (const std::bad_alloc&) {
            return failed(options.mode, "not enough memory to process input file");
        } catch (const std::exception& e) {
            return failed(options.mode, std::string("failed to process input file: ") + e.what());
        } catch (...) {
            return failed(options.mode, "failed to process input file");
        }
    } catch (const std::bad_alloc&) {
        return failed(failureMode, "not enough memory to read input file");
    } catch (const std::exception& e) {
        return failed(failureMode, std::string("failed to read input file: ") + e.what());
    } catch (...) {
        return failed(failureMode, "failed to read input file");
    }
}

} // namespace data_repair::common
