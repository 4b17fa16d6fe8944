// The report skeleton shared by every repair feature: the base report, the
// finding and action appenders, and the one entry that reads the input and
// turns every failure into a failed report, so that nothing escapes an
// interface call. Every feature builds its reports with these, giving its
// category.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "CommonTypes.h"
#include "CoreUtil.h"

namespace data_repair::common {

RepairItemReport NewReport(RepairCategory category, const RepairOptions& options, ByteView bytes);
RepairItemReport FailedReport(RepairCategory category, RepairMode mode, const FileRef& input, Result result);

void AddFinding(RepairItemReport& report, DamageKind kind, FindingSeverity severity, std::string message,
                std::uint64_t offset, std::uint64_t length, bool repairable, double confidence);
void AddAction(RepairItemReport& report, std::string id, std::string description, std::uint64_t value);

// How an output is named: the suffix and extension given to
// ResolveOutputPath, and whether the options' output name applies to it.
struct OutputName {
    std::string suffix;
    std::string extension;
    bool useOptionsName = true;
};

// Names and writes one output and describes it; false with the error text
// when it could not be named or written (nothing is left behind then).
bool WriteOutput(const RepairOptions& options, const OutputName& name, const ByteBuffer& bytes,
                 const std::string& kind, const std::string& description, OutputArtifact* artifact,
                 std::string* error);
// The same for an output written in pieces (WriteBinaryPieces).
bool WriteOutputPieces(const RepairOptions& options, const OutputName& name, const std::vector<OutputPiece>& pieces,
                       const std::string& kind, const std::string& description, OutputArtifact* artifact,
                       std::string* error);
// The same for an output made as it is written (WriteBinaryStream).
bool WriteOutputStream(const RepairOptions& options, const OutputName& name, const ByteProducer& produce,
                       const std::string& kind, const std::string& description, OutputArtifact* artifact,
                       std::string* error);
// Records the main output of a repair.
void SetPrimaryOutput(RepairItemReport& report, const OutputArtifact& artifact);

using InputHandler = std::function<RepairItemReport(const ByteBuffer& bytes)>;

// Reports phase "read", reads the input whole and hands it to the handler. An
// unreadable input gives code 2 with the read error and failureMode as the
// report's mode; an exception from the handler (an allocation failure
// included) gives code 2 with its text and the options' mode.
RepairItemReport ReadInputAndRun(const RepairOptions& options, IProgress* progress, RepairCategory category,
                                 RepairMode failureMode, const InputHandler& handler);

using MappedInputHandler = std::function<RepairItemReport(ByteView bytes)>;

// The same, with a regular input mapped read-only instead of read: its pages
// come from the page cache and are not held in the heap, so a huge input
// costs no memory of its own. An input changed while mapped fails (code 2).
RepairItemReport ReadInputAndRunMapped(const RepairOptions& options, IProgress* progress, RepairCategory category,
                                       RepairMode failureMode, const MappedInputHandler& handler);

// A finding that names damage, as against an observation (a preview there or
// not, an index a player rebuilds, a moov after its media data): a warning or
// an error, and any checksum that fails or data cut short.
bool IsDamage(const RepairFinding& finding);

// The outcome a user is told: failed for a failed result, else the settled
// outcome, else repaired when an output was written and unchanged when not.
RepairOutcome OutcomeOf(const RepairItemReport& report);

// A repair that knows it only salvaged what was left (a stream cut short,
// rows filled in) says so: the outcome stays partial whatever the check of
// the output finds, with limitation in the report.
void MarkPartial(RepairItemReport& report, const std::string& limitation);

// The one rule for the outcome of a recording salvaged by any handler, sound
// or picture. A repaired file is "repaired" only when none of the
// recording's picture or sound was lost on the way: junk before or after the
// stream, a size field or an index set right, cost no frame. Where frames
// were left out (a cut end dropped with the frame it fell in, a lost head,
// frames dropped inside the stream) the repair is "partial" however well the
// kept part decodes, with limitation naming the loss and, where the amount
// can be known (wholeBytes of the media data, lostBytes of them not kept),
// the share lost. A handler whose output would hold no whole frame at all
// writes nothing and fails instead.
void MarkMediaLost(RepairItemReport& report, const std::string& limitation, std::uint64_t lostBytes = 0,
                   std::uint64_t wholeBytes = 0);

// The limitation of a recording whose start was lost, whatever its
// container: it now begins where a decoder can start.
inline constexpr const char* kLostStart =
    "the start of the recording was lost; it plays from the first point a decoder can start at";

// The limitation of media data that lost or gained bytes while its index
// stayed whole, whatever its container.
inline constexpr const char* kMediaDataShifted =
    "bytes were put into or lost from the media data; the frames behind that point no longer lie where the index "
    "places them and are damaged";

// The feature's own analysis, run on the written output as on an input.
using OutputAnalysis = std::function<RepairItemReport(const RepairOptions& options)>;

// Settles a finished repair's outcome; every feature's Repair returns through
// it. A repair that wrote its output from an input without damage and took
// no step (other than writing previews) leaves the input's bytes there
// instead: unchanged. Otherwise analyze runs
// on the output: damage it still finds, or a refusal, makes the outcome
// partial (kept output, findings and limitations naming what remains, lower
// confidence); none makes it repaired, in every mode that writes a repaired
// file (extract-only too). Analyses, reports with previews alone and failures
// pass through with their outcome set. A feature that found nothing to do
// and wrote the input's bytes itself (a large file copied file to file) sets
// the outcome unchanged, and it stays so.
// The check reports phase "check" to progress, 0 of 1 before and 1 of 1 after.
// A partial repair whose output the format's own reader cannot open hands
// over nothing: the output is removed and the repair failed with result.
void WithdrawOutput(RepairItemReport& report, Result result);

// What the findings of damage the check of an output still found begin with.
inline constexpr const char* kStillInOutput = "still in the output: ";

RepairItemReport SettleOutcome(RepairItemReport report, const RepairOptions& options, const OutputAnalysis& analyze,
                               IProgress* progress = nullptr);

// The options that run a feature's analysis on one of its written files.
RepairOptions WrittenFileCheck(const RepairOptions& options, const std::string& path);
// Whether the two files hold the same bytes; read in blocks.
bool SameBytes(const std::filesystem::path& a, const std::filesystem::path& b);

} // namespace data_repair::common
