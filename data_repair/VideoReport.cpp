#include "VideoReport.h"

#include <algorithm>
#include <cmath>

#include "RepairReport.h"

namespace data_repair::features::video {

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

void MarkMediaLost(RepairItemReport& report, const std::string& limitation, std::uint64_t lostBytes,
                   std::uint64_t wholeBytes)
{
    common::MarkPartial(report, limitation);
    if (wholeBytes == 0 || lostBytes == 0)
        return;
    const double share = double(std::min(lostBytes, wholeBytes)) / double(wholeBytes);
    const int percent = std::clamp(int(std::lround(share * 100.0)), 1, 100);
    common::MarkPartial(report, "about " + std::to_string(percent) + " % of the recording is lost");
}

} // namespace data_repair::features::video
