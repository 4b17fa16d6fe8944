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

// The limitation of a recording cut short, whatever its container.
inline constexpr const char* kCutRecording =
    "the recording was cut short; what followed its last whole frame is lost";

// The limitation of a recording from inside which damaged pieces (chunks,
// tags, elements whose sizes no longer fit their data) were dropped.
inline constexpr const char* kDroppedDamage =
    "damaged parts of the recording were dropped; the frames in them are missing";

// The failure of a stream in which no decoder can start.
inline constexpr const char* kNoStartPoint = "no point a video decoder can start at is left";
inline constexpr const char* kMxfHeaderLost =
    "the MXF header partition was lost; without it no player can tell what the file holds";

} // namespace data_repair::features::video
