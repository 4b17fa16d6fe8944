#include "VideoReport.h"

#include "RepairReport.h"

namespace data_repair::features::video {

RepairItemReport BaseReport(const RepairOptions& options, ByteView bytes)
{
    return common::NewReport(RepairCategory::Video, options, bytes);
}

void AddFinding(RepairItemReport& report, DamageKind kind, FindingSeverity severity, std::string message,
                std::uint64_t offset, std::uint64_t length, bool repairable, double confidence)
{
    common::AddFinding(report, kind, severity, std::move(message), offset, length, repairable, confidence);
}

void AddAction(RepairItemReport& report, std::string id, std::string description, std::uint64_t value)
{
    common::AddAction(report, std::move(id), std::move(description), value);
}

bool WriteRepairedVideo(const RepairOptions& options, const std::vector<common::OutputPiece>& pieces,
                        const std::string& extension, ResultCode failureCode, double successConfidence,
                        RepairItemReport& report)
{
    OutputArtifact artifact;
    std::string error;
    if (!common::WriteOutputPieces(options, common::OutputName{"_repaired", extension}, pieces, "repaired-video",
                                   extension, &artifact, &error)) {
        report.result = Result::Error(failureCode, error);
        return false;
    }
    // The one output is the primary artifact; the artifact list stays empty.
    report.primaryArtifact = artifact;
    report.outputWritten = true;
    report.outputSize = artifact.sizeBytes;
    report.confidence = successConfidence;
    return true;
}

bool WriteRepairedVideo(const RepairOptions& options, ByteView bytes, const std::string& extension,
                        ResultCode failureCode, double successConfidence, RepairItemReport& report)
{
    return WriteRepairedVideo(options, {{bytes.data(), bytes.size()}}, extension, failureCode, successConfidence,
                              report);
}

} // namespace data_repair::features::video
