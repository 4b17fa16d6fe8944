// Diagnosis and repair of video files. The container is chosen from
// signatures, the extension and a transport-stream probe; MP4-family files
// (MP4, MOV, 3GP, M4V, INSV) are rewritten as ftyp, moov, mdat, and data that
// matches no container takes the same path. Every output is a new file; the
// input and the sample are only read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "CommonTypes.h"

namespace data_repair::features {

enum class VideoContainer {
    Mp4,
    Avi,
    Flv,
    Matroska,
    Asf,
    TransportStream,
    ProgramStream,
    Klv,
    RawStream,
    Unmatched, // analysed and repaired as MP4 over the whole buffer
};

struct VideoRoute {
    VideoContainer container = VideoContainer::Unmatched;
    std::uint64_t ftypStart = kNoPosition;
    std::uint64_t aviStart = kNoPosition; // where the RIFF AVI header begins, for the AVI container
    std::string klvFallback; // "klv" or "mxf", for the KLV container
};

class VideoRepairFeature {
public:
    RepairItemReport Analyze(const RepairOptions& options, IProgress* progress) const;
    RepairItemReport Repair(const RepairOptions& options, IProgress* progress) const;

private:
    // The repair before its outcome is settled (common::SettleOutcome).
    // streamRoute is set when the input was repaired as an ASF or transport
    // stream over its mapping.
    RepairItemReport RepairUnchecked(const RepairOptions& options, IProgress* progress,
                                     std::optional<VideoRoute>* streamRoute) const;
    RepairItemReport AnalyzeWrittenStream(const RepairOptions& options, const VideoRoute& route) const;
};

// The container of a video file: the first match in a fixed order of
// signatures, extensions and probes. Analysis and repair share it.
VideoRoute RouteVideo(const std::string& inputPath, ByteView bytes);

RepairItemReport AnalyzeVideoBytes(const RepairOptions& options, const ByteBuffer& bytes);
// format, unless it is empty or "unknown".
std::string OutputVideoExtension(const std::string& format, const std::string& fallback);

} // namespace data_repair::features
