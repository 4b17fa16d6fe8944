// The report skeleton shared by every repair feature: the base report, the
// finding and action appenders, and the one entry that reads the input and
// turns every failure into a failed report, so that nothing escapes an
// interface call. Each feature's own BaseReport/AddFinding/AddAction forward
// here with its category.
#pragma once

#include <cstdint>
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

} // namespace data_repair::common
