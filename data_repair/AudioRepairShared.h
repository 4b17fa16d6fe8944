// What the audio feature's format handlers share: its sources split by
// format (MP3 and ADTS frame streams, Ogg, WAV, FLAC, M4A) and meet here.
// Private to those sources.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "AudioRepairFeature.h"
#include "BinaryUtil.h"
#include "CommonTypes.h"
#include "CoreUtil.h"
#include "RepairReport.h"

namespace data_repair::features {

struct AudioRepairFeature::Mp3Scan {
    FrameStreamRepair stream;
    bool malformedTag = false;
    std::uint64_t start = 0;         // where the frames were looked for
    bool headerFrame = false;        // the first frame is a Xing, Info or VBRI frame
    std::uint64_t declaredFrames = 0; // the audio frames that frame counts, 0 when it counts none
};

namespace audio {

using binary::Fits;
using binary::npos;
using Kind = DamageKind;
using Severity = FindingSeverity;
using common::AddAction;
using common::AddFinding;

constexpr RepairCategory kAudioCategory = RepairCategory::Audio;
constexpr std::uint64_t kId3v1Size = 128;

// The format whose analysis and repair a file gets: the detected format when
// it is an audio one, else the extension's.
enum class Route { Mp3, Aac, Ogg, Wav, Flac, M4a, None };
Route RouteOf(const RepairOptions& options, ByteView bytes);

ByteBuffer TextBytes(const char* text);
bool HasText(ByteView bytes, std::uint64_t at, const char* text);

void AppendRange(ByteBuffer* out, ByteView bytes, std::uint64_t from, std::uint64_t count);
// The same as a piece of the output pointing into the input, joined to the
// piece before when the two are adjacent.
void AppendRange(std::vector<common::OutputPiece>* out, ByteView bytes, std::uint64_t from, std::uint64_t count);

void FailRepair(RepairItemReport& report, ResultCode code, std::string message);

// A frame fits at position when the parser takes its header and the whole
// frame lies inside the buffer.
bool FrameFits(ByteView bytes, std::uint64_t position, FrameParser parser, FrameInfo* info);

// The frame-stream scan of MP3 and ADTS; analysis counts only, repair also
// collects the bytes.
FrameStreamRepair ScanFrames(ByteView bytes, std::uint64_t start, std::uint64_t keepPrefix, FrameParser parser,
                             bool collect);

inline constexpr const char* kDamagedFramesLimitation =
    "damaged parts of the %1 stream were left out; the sound they held is lost";

// Whether a frame-stream repair lost sound, and whether at the end.
struct SoundLost {
    bool any = false;
    bool atEnd = false;
};

SoundLost MarkLostSound(RepairItemReport& report, ByteView bytes, std::uint64_t start, const FrameStreamRepair& scan,
                        FrameParser parser, const std::string& label, const char* cutLimitation, bool headerFrame,
                        std::uint64_t declaredFrames);

} // namespace audio
} // namespace data_repair::features
