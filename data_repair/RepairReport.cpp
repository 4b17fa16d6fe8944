/*
 * Builds the report of one file's repair, from reading the input to the final outcome.
 * RunOverInput hands the input's bytes, read or mapped, to a handler and turns exceptions into
 * failed reports. The three output writers share WriteNamed, and SetPrimaryOutput records the main
 * result in the report. SettleOutcome comes last, since it relies on the findings, actions and
 * primary output already being there: it keeps the input's bytes for an intact file and otherwise
 * analyses the written file again to tell a full repair from a partial one.
 */
#include "RepairReport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <unistd.h>
#include <new>

#include "CoreUtil.h"
#include "FormatDetection.h"
#include "platform/DirectoryReader.h"
#include "platform/Files.h"
#include "platform/ReadOnlyFileMapping.h"

namespace data_repair::common {

namespace {

const char* const kEmptyInput = "input file is empty";

// Limits the findings copied from the output's check, so that a badly broken
// output does not bury the report.
constexpr std::size_t kMaxOutputFindings = 8;
// Caps the confidence of a partial result: 0.9 becomes 0.5, while 0.3 stays as it is.
constexpr double kPartialConfidenceCeiling = 0.5;

} // namespace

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

// Sample, format and sizes are not filled in, because this also serves failures that came before
// any bytes were read.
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

// The artifact is filled in only on success, and an exception becomes text in error, so the
// callers see false instead of a throw. The artifact is made after the write because its size has
// to come from the finished file.
bool WriteNamed(const RepairOptions& options, const OutputName& name, const PathWriter& write,
                const std::string& kind, const std::string& description, OutputArtifact* artifact, std::string* error)
{
    try {
        // The name from the options is used only for an output that asks for it with
        // useOptionsName; the others are named without it.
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

// The overwrite choice goes both into resolving the path and into the write itself. The lambda may
// hold references because WriteNamed calls it before returning.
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

// The artifact is kept twice, as the primary one and in the list, so code that later changes or
// removes the output has to update both, as RecordOutputSize and WithdrawOutput do. Setting
// outputWritten is what makes OutcomeOf answer repaired while no outcome is settled.
void SetPrimaryOutput(RepairItemReport& report, const OutputArtifact& artifact)
{
    report.primaryArtifact = artifact;
    report.artifacts.push_back(artifact);
    report.outputSize = artifact.sizeBytes;
    report.outputWritten = true;
}

bool IsDamage(const RepairFinding& finding)
{
    // Whether a container carries a preview says nothing about its health.
    if (finding.kind == DamageKind::None || finding.kind == DamageKind::EmbeddedPreview ||
        finding.kind == DamageKind::MissingPreview)
        return false;
    // A wrong checksum or cut-off data counts at any severity; other kinds count only from a
    // warning upwards, so an Info note on the structure is not damage.
    return finding.severity == FindingSeverity::Warning || finding.severity == FindingSeverity::Error ||
           finding.kind == DamageKind::InvalidChecksum || finding.kind == DamageKind::TruncatedData;
}

// The order decides: a failed result outranks an outcome settled earlier, and a settled outcome
// outranks the written flag. A partial report with an output stays partial, but becomes failed
// once its result is an error.
RepairOutcome OutcomeOf(const RepairItemReport& report)
{
    if (!report.result.ok)
        return RepairOutcome::Failed;
    if (report.outcome != RepairOutcome::Unsettled)
        return report.outcome;
    return report.outputWritten ? RepairOutcome::Repaired : RepairOutcome::Unchanged;
}

// SettleOutcome does not lift this mark to repaired, even when the output passes its check. The
// same limitation is listed once, however often it is reported.
void MarkPartial(RepairItemReport& report, const std::string& limitation)
{
    report.outcome = RepairOutcome::Partial;
    if (std::find(report.limitations.begin(), report.limitations.end(), limitation) == report.limitations.end())
        report.limitations.push_back(limitation);
}

void MarkMediaLost(RepairItemReport& report, const std::string& limitation, std::uint64_t lostBytes,
                   std::uint64_t wholeBytes)
{
    MarkPartial(report, limitation);
    // Without a known whole, or with nothing counted as lost, no share can be given, but the
    // report is already partial.
    if (wholeBytes == 0 || lostBytes == 0)
        return;
    // A loss counted larger than the whole is held to 100 %.
    const double share = double(std::min(lostBytes, wholeBytes)) / double(wholeBytes);
    // Losing 30 of 200 bytes gives 15 %. Losing 1 of 1000 would round to 0 %, so the lower bound
    // makes it 1 %: some loss is not reported as none.
    const int percent = std::clamp(int(std::lround(share * 100.0)), 1, 100);
    MarkPartial(report, "about " + std::to_string(percent) + " % of the recording is lost");
}

namespace {

// Needed after the bytes at the output path were replaced, since the size noted at the first write
// no longer holds. List entries are matched by path, and the other artifacts keep their sizes.
void RecordOutputSize(RepairItemReport& report)
{
    const OutputArtifact fresh = MakeArtifact(report.primaryArtifact.path, report.primaryArtifact.kind,
                                              report.primaryArtifact.description);
    for (OutputArtifact& artifact : report.artifacts)
        if (artifact.path == fresh.path)
            artifact.sizeBytes = fresh.sizeBytes;
    report.primaryArtifact = fresh;
    report.outputSize = fresh.sizeBytes;
}

// The input had nothing to repair: the output is its bytes, not a rewrite.
// Copied file to file under a temporary name and renamed over the output, so
// that a link put in the output's place meanwhile is replaced, not followed.
RepairItemReport KeepInputBytes(RepairItemReport report, const RepairOptions& options)
{
    std::string error;
    vemtra::platform::EntryStatus status;
    const int fd = vemtra::platform::openRegularForReading(options.input.path, &status);
    bool copied = false;
    if (fd >= 0) {
        // The piece names the open input as its source and the size found at opening as its
        // length, so the contents are not loaded into a buffer here.
        OutputPiece whole;
        whole.sourceFd = fd;
        whole.length = status.size;
        // Overwriting is allowed whatever the options say, because the file in the way is the
        // output this run has just written.
        copied = WriteBinaryPieces(std::filesystem::path(report.primaryArtifact.path), {whole}, &error, true);
        ::close(fd);
    } else {
        error = WithReason("failed to open input file", errno);
    }
    // A failed copy must not leave the rewritten file behind as if it held the input's bytes, so
    // the output is removed and the report fails.
    if (!copied) {
        std::error_code ignored;
        std::filesystem::remove(report.primaryArtifact.path, ignored);
        report.result = Result::Error(ResultCode::OutputNotWritten, "failed to write output file: " + error);
        report.outputWritten = false;
        report.outcome = RepairOutcome::Failed;
        return report;
    }
    RecordOutputSize(report);
    report.outcome = RepairOutcome::Unchanged;
    return report;
}

// Carries what the check of the written file found into the report of the repair. Each copied
// finding is marked as not repairable and gets a matching limitation; of 20 damage findings the
// first 8 are copied.
void AddRemainingDamage(RepairItemReport& report, const RepairItemReport& check)
{
    std::size_t copied = 0;
    for (const RepairFinding& finding : check.findings) {
        if (!IsDamage(finding) || copied == kMaxOutputFindings)
            continue;
        ++copied;
        AddFinding(report, finding.kind, finding.severity, kStillInOutput + finding.message, finding.offset,
                   finding.length, false, finding.confidence);
        report.limitations.push_back("the output still has damage the repair could not remove: " + finding.message);
    }
    if (!check.result.ok) {
        const std::string why = check.result.message.empty() ? "its check failed" : check.result.message;
        // A failed check without damage findings still needs one finding to show for it; if some
        // were copied, they already do.
        if (copied == 0)
            AddFinding(report, DamageKind::InvalidStructure, FindingSeverity::Error, kStillInOutput + why, 0,
                       0, false, 0.9);
        report.limitations.push_back("the output does not pass the format's own check: " + why);
    }
}

} // namespace

// Read in blocks, so that a large output costs no memory.
bool SameBytes(const std::filesystem::path& a, const std::filesystem::path& b)
{
    std::error_code ec1, ec2;
    // Each call needs its own error code, since file_size clears the code on success and a shared
    // one would lose the first failure. The codes matter even when the sizes agree: two failed
    // calls return the same value.
    if (std::filesystem::file_size(a, ec1) != std::filesystem::file_size(b, ec2) || ec1 || ec2)
        return false;
    // Neither open may wait on a pipe that took a file's name meanwhile.
    const auto open = [](const std::filesystem::path& path) {
        const int fd = vemtra::platform::openRegularForReading(path.string());
        std::FILE* file = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
        if (fd >= 0 && !file)
            ::close(fd);
        // The deleter is not called for a null stream, so a failed open needs no special case
        // here.
        return std::unique_ptr<std::FILE, int (*)(std::FILE*)>(file, &std::fclose);
    };
    const auto fa = open(a);
    const auto fb = open(b);
    if (!fa || !fb)
        return false;
    std::vector<char> ba(1 << 16), bb(1 << 16);
    for (;;) {
        const std::size_t na = std::fread(ba.data(), 1, ba.size(), fa.get());
        const std::size_t nb = std::fread(bb.data(), 1, bb.size(), fb.get());
        // The counts are compared first, so memcmp looks only at bytes that both reads delivered.
        if (na != nb || std::memcmp(ba.data(), bb.data(), na) != 0)
            return false;
        // Both reads were equally short here, so both files ended or failed. Files of 70000 bytes
        // compare 65536 and then 4464 bytes. A read error also looks like an end, hence the test
        // of both streams before they count as equal.
        if (na < ba.size())
            return !std::ferror(fa.get()) && !std::ferror(fb.get());
    }
}

// Options for analysing an output as if it were an input. The mode and the preview flag are
// changed so that the check writes nothing of its own; the remaining options, such as the sample,
// stay as they were for the repair.
RepairOptions WrittenFileCheck(const RepairOptions& options, const std::string& path)
{
    RepairOptions check = options;
    check.input = MakeFileRef(path);
    check.mode = RepairMode::AnalyzeOnly;
    check.outputName.clear();
    check.extractPreview = false;
    return check;
}

// Takes back the primary output when it must not stand: file, list entry and size go, and the
// report becomes failed with the given result. Other artifacts, such as previews, stay.
void WithdrawOutput(RepairItemReport& report, Result result)
{
    if (!report.primaryArtifact.path.empty()) {
        std::error_code ignored;
        std::filesystem::remove(report.primaryArtifact.path, ignored);
        // Has to run before primaryArtifact is reset below, because the path to match is read from
        // it.
        std::erase_if(report.artifacts, [&](const OutputArtifact& artifact) {
            return artifact.path == report.primaryArtifact.path;
        });
    }
    report.primaryArtifact = OutputArtifact{};
    report.outputWritten = false;
    report.outputSize = 0;
    report.result = std::move(result);
    report.outcome = RepairOutcome::Failed;
}

RepairItemReport SettleOutcome(RepairItemReport report, const RepairOptions& options, const OutputAnalysis& analyze,
                               IProgress* progress)
{
    if (!report.result.ok) {
        report.outcome = RepairOutcome::Failed;
        return report;
    }
    // Extract-only writes the repaired file too where a feature makes one
    // in that mode (audio, video, GIF, BMP, PNG): it is held to the same check.
    // Previews alone leave no written output and pass through.
    const bool checked = options.mode != RepairMode::AnalyzeOnly;
    // With nothing written there is no file to check, so the outcome follows from the report
    // alone.
    if (!checked || !report.outputWritten || report.primaryArtifact.path.empty()) {
        report.outcome = OutcomeOf(report);
        return report;
    }
    if (report.outcome == RepairOutcome::Unchanged)
        return report; // the feature itself wrote the input's bytes
    // Taken from the handler's own verdict: what it marked as lost stays lost, even if the written
    // file has no damage.
    const bool partial = report.outcome == RepairOutcome::Partial;
    // Extracting a preview does not change the file, so such actions do not count as repair steps.
    const bool acted = std::any_of(report.actions.begin(), report.actions.end(), [](const RepairAction& action) {
        return action.id.find("preview") == std::string::npos;
    });
    // An output that drew on a sample is not treated as intact even without damage findings,
    // because it may hold bytes the input never had.
    const bool intact = !partial && !report.sampleUsed &&
                        std::none_of(report.findings.begin(), report.findings.end(), IsDamage);
    // No damage and no repair step: the rewrite is replaced by the input's exact bytes.
    if (intact && !acted)
        return KeepInputBytes(std::move(report), options);
    // Steps that rewrote an intact file into the same bytes changed nothing.
    if (intact && SameBytes(options.input.path, report.primaryArtifact.path)) {
        // Preview actions stay, since those were really done; the repair steps go, or an unchanged
        // file would be reported with repairs. If the bytes differ, the file goes on to the check
        // like any repaired one.
        std::erase_if(report.actions, [](const RepairAction& action) {
            return action.id.find("preview") == std::string::npos;
        });
        report.outcome = RepairOutcome::Unchanged;
        return report;
    }

    const RepairOptions checkOptions = WrittenFileCheck(options, report.primaryArtifact.path);
    ReportProgress(progress, report.category, "check", report.primaryArtifact.path, 0, 1);
    const RepairItemReport check = analyze(checkOptions);
    ReportProgress(progress, report.category, "check", report.primaryArtifact.path, 1, 1);
    // Info notes about the output do not stand in the way of a full repair; only damage or a
    // failed check does.
    const bool clean = check.result.ok && std::none_of(check.findings.begin(), check.findings.end(), IsDamage);
    if (clean && !partial) {
        report.outcome = RepairOutcome::Repaired;
        return report;
    }
    // Also reached by a partial repair whose output passed the check. Then nothing is added here,
    // and only the outcome and the confidence are settled.
    AddRemainingDamage(report, check);
    report.outcome = RepairOutcome::Partial;
    report.confidence = std::min(report.confidence, kPartialConfidenceCeiling);
    return report;
}

namespace {

// Reads (or maps) the input and runs the handler over its bytes, turning
// every failure into a failed report. read gives the bytes and keeps them
// alive for the handler; its error text, when set, is the read failure.
template <class Read, class Handler>
RepairItemReport RunOverInput(const RepairOptions& options, IProgress* progress, RepairCategory category,
                              RepairMode failureMode, const Read& read, const Handler& handler)
{
    // The mode is a parameter because the two stages report differently: a failed read carries
    // failureMode, a failed handler the mode of the options.
    auto failed = [&](RepairMode mode, std::string message) {
        return FailedReport(category, mode, options.input,
                            Result::Error(ResultCode::InputUnreadable, std::move(message)));
    };
    try {
        std::string error;
        // The handler runs inside read, while the bytes are still alive. Its exceptions are caught
        // within this lambda, so the outer handlers see only failures of the reading itself and
        // the messages keep the two apart.
        return read(&error, [&](ByteView bytes) -> RepairItemReport {
            // An error text counts only when no bytes came. An empty file read without error still
            // goes to the handler.
            if (bytes.empty() && !error.empty())
                return failed(failureMode, error);
            try {
                RepairItemReport report = handler(bytes);
                // Whatever a format makes of no bytes, the user is told what is wrong.
                if (bytes.empty() && !report.result.ok && !report.result.Is(ResultCode::Cancelled))
                    report.result.message = kEmptyInput;
                return report;
            } catch (const std::bad_alloc&) {
                return failed(options.mode, "not enough memory to process input file");
            } catch (const std::exception& e) {
                return failed(options.mode, std::string("failed to process input file: ") + e.what());
            } catch (...) {
                return failed(options.mode, "failed to process input file");
            }
        });
    } catch (const std::bad_alloc&) {
        return failed(failureMode, "not enough memory to read input file");
    } catch (const std::exception& e) {
        return failed(failureMode, std::string("failed to read input file: ") + e.what());
    } catch (...) {
        return failed(failureMode, "failed to read input file");
    }
}

} // namespace

// The buffer is declared outside both lambdas, so the handler gets the whole ByteBuffer and not
// just a view; this is why the last lambda ignores its argument. The entire input is held in
// memory meanwhile.
RepairItemReport ReadInputAndRun(const RepairOptions& options, IProgress* progress, RepairCategory category,
                                 RepairMode failureMode, const InputHandler& handler)
{
    ByteBuffer bytes;
    return RunOverInput(
        options, progress, category, failureMode,
        [&](std::string* error, const auto& run) {
            ReportProgress(progress, category, "read", options.input.path, 0, 1);
            bytes = ReadBinaryFile(std::filesystem::path(options.input.path), error);
            return run(bytes);
        },
        [&](ByteView) { return handler(bytes); });
}

RepairItemReport ReadInputAndRunMapped(const RepairOptions& options, IProgress* progress, RepairCategory category,
                                       RepairMode failureMode, const MappedInputHandler& handler)
{
    return RunOverInput(
        options, progress, category, failureMode,
        [&](std::string* error, const auto& run) -> RepairItemReport {
            const std::filesystem::path path(options.input.path);
            const std::unique_ptr<vemtra::platform::ReadOnlyFileMapping> mapping =
                vemtra::platform::ReadOnlyFileMapping::Open(path, 0, error);
            // Reported once the input is mapped: what happens to the file from
            // here on is what the mapping must withstand.
            ReportProgress(progress, category, "read", options.input.path, 0, 1);
            if (!mapping) {
                // Not a regular file with bytes, or no mapping: the ordinary read
                // says why or gives the (empty) contents.
                error->clear();
                // The buffer lives until run returns, which is as long as the handler uses the
                // view of it.
                const ByteBuffer bytes = ReadBinaryFile(path, error);
                return run(bytes);
            }
            // The handler reads straight from the mapping, so the mapping must outlive this call.
            // Exceptions of the handler come back as a failed report, so the test below is reached
            // then too.
            RepairItemReport report = run(ByteView(mapping->data(), mapping->size()));
            // Asked only after the handler is done, because the file can change at any moment
            // while it reads. A report that looks successful is dropped as well.
            if (!mapping->intact()) {
                // What was written came partly from zeros standing in for the
                // lost pages: it is not left behind.
                std::error_code ignored;
                for (const OutputArtifact& artifact : report.artifacts)
                    std::filesystem::remove(std::filesystem::path(artifact.path), ignored);
                // The primary output may be missing from the artifact list, so it is removed
                // separately; removing it twice does no harm, as the error is ignored.
                if (report.outputWritten)
                    std::filesystem::remove(std::filesystem::path(report.primaryArtifact.path), ignored);
                return FailedReport(category, options.mode, options.input,
                                    Result::Error(ResultCode::InputChanged, "input file changed while it was read"));
            }
            return report;
        },
        handler);
}

} // namespace data_repair::common
