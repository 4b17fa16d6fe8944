// The one way the video feature's container handlers name, write and record
// their repaired file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CommonTypes.h"
#include "CoreUtil.h"

namespace data_repair::features::video {

// Writes the pieces as "<stem>_repaired.<extension>" and records the file as
// the primary artifact with confidence successConfidence; on failure the
// result becomes failureCode with the write error and nothing else changes.
bool WriteRepairedVideo(const RepairOptions& options, const std::vector<common::OutputPiece>& pieces,
                        const std::string& extension, ResultCode failureCode, double successConfidence,
                        RepairItemReport& report);
bool WriteRepairedVideo(const RepairOptions& options, ByteView bytes, const std::string& extension,
                        ResultCode failureCode, double successConfidence, RepairItemReport& report);

// The one rule for the outcome of a recording salvaged by any container
// handler here. A repaired file is "repaired" only when none of the
// recording's picture or sound was lost on the way: junk before or after the
// stream, a size field or an index set right, cost no frame. Where frames
// were left out (a cut end dropped with the frame it fell in, packets dropped
// inside the stream) the repair is "partial" however well the kept part
// decodes, with limitation naming the loss and, where the container declares
// how long the recording was (wholeBytes of its media data, lostBytes of them
// not kept), the share lost. A handler whose output would hold no whole frame
// at all writes nothing and fails instead.
void MarkMediaLost(RepairItemReport& report, const std::string& limitation, std::uint64_t lostBytes = 0,
                   std::uint64_t wholeBytes = 0);

// The limitation of a recording cut short, whatever its container.
inline constexpr const char* kCutRecording =
    "the recording was cut short; what followed its last whole frame is lost";

// The limitation of a recording from inside which damaged pieces (chunks,
// tags, elements whose sizes no longer fit their data) were dropped.
inline constexpr const char* kDroppedDamage =
    "damaged parts of the recording were dropped; the frames in them are missing";

// The limitation of a recording whose start was lost, whatever its
// container: it now begins where a decoder can start.
inline constexpr const char* kLostStart =
    "the start of the recording was lost; it plays from the first point a decoder can start at";
// The failure of a stream in which no decoder can start.
inline constexpr const char* kNoStartPoint = "no point a video decoder can start at is left";
inline constexpr const char* kMxfHeaderLost =
    "the MXF header partition was lost; without it no player can tell what the file holds";

} // namespace data_repair::features::video
