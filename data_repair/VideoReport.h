// The video feature's report skeleton (category video) and the one way its
// container handlers name, write and record their repaired file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CommonTypes.h"
#include "CoreUtil.h"

namespace data_repair::features::video {

RepairItemReport BaseReport(const RepairOptions& options, ByteView bytes);
void AddFinding(RepairItemReport& report, DamageKind kind, FindingSeverity severity, std::string message,
                std::uint64_t offset, std::uint64_t length, bool repairable, double confidence);
void AddAction(RepairItemReport& report, std::string id, std::string description, std::uint64_t value);

// Writes the pieces as "<stem>_repaired.<extension>" and records the file as
// the primary artifact with confidence successConfidence; on failure the
// result becomes failureCode with the write error and nothing else changes.
bool WriteRepairedVideo(const RepairOptions& options, const std::vector<common::OutputPiece>& pieces,
                        const std::string& extension, ResultCode failureCode, double successConfidence,
                        RepairItemReport& report);
bool WriteRepairedVideo(const RepairOptions& options, ByteView bytes, const std::string& extension,
                        ResultCode failureCode, double successConfidence, RepairItemReport& report);

} // namespace data_repair::features::video
