/*
 * Puts a repaired video on disk as one file and enters the outcome in the caller's report; the
 * ByteView overload wraps its bytes as a single piece and takes the same path.
 */
#include "VideoReport.h"

#include "RepairReport.h"

namespace data_repair::features::video {

bool WriteRepairedVideo(const RepairOptions& options, const std::vector<common::OutputPiece>& pieces,
                        const std::string& extension, ResultCode failureCode, double successConfidence,
                        RepairItemReport& report)
{
    // Filled locally first, so a failed write leaves the report's artifact fields as they were.
    OutputArtifact artifact;
    std::string error;
    if (!common::WriteOutputPieces(options, common::OutputName{"_repaired", extension}, pieces, "repaired-video",
                                   extension, &artifact, &error)) {
        report.result = Result::Error(failureCode, error);
        return false;
    }
    // The one output is the primary artifact; the artifact list stays empty.
    report.primaryArtifact = artifact;
    // Success leaves report.result untouched: the caller must already have it at Ok, as RewriteAvi
    // does.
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
