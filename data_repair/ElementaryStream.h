// Raw elementary video streams (H.264, HEVC, MPEG-1/2 video): what their units
// look like behind a start code, so that such a stream is told from other
// data by its content, and where its units begin.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CommonTypes.h"

namespace data_repair {

// How an elementary video stream is coded, as far as finding where a decoder
// can start in it needs: MPEG-1/2 video has sequence headers, H.264 sequence
// and picture parameter sets, HEVC video parameter sets besides.
enum class VideoCoding { Unknown, Mpeg, H264, Hevc };

namespace common {

// Whether the start code 00 00 01 at code begins a unit the coding knows,
// with the fields its type fixes (H.264 reference flags, the HEVC base layer
// and temporal level) set as the standard requires.
bool IsVideoUnitAt(ByteView bytes, std::uint64_t code, VideoCoding coding);

// The coding of a raw stream that begins the data (behind zero bytes only):
// a start code at once, its parameter sets before its first picture, and
// every unit of the first run a valid one of that coding. A single 00 00 01
// is no stream. Unknown when the data begins otherwise.
VideoCoding RawVideoStreamCoding(ByteView bytes);

// Where the start code at code begins, with the zero byte that makes it a
// four-byte one.
std::uint64_t StartCodeBegin(ByteView bytes, std::uint64_t code);

// Where, from `from` on, the first run of valid units of the coding begins
// (the zero byte of a four-byte start code included); npos when none does.
std::uint64_t FindVideoUnitRun(ByteView bytes, VideoCoding coding, std::uint64_t from = 0);

// The extensions raw streams are named with: those of the coding, or of any
// coding for Unknown ("rsv", the program's own, is not among them).
bool IsRawVideoName(const std::string& extension, VideoCoding coding = VideoCoding::Unknown);
// Every extension IsRawVideoName takes for Unknown.
std::vector<std::string> RawVideoNames();
// The format token of a raw stream of the coding ("h264", "hevc", "m2v").
std::string RawVideoFormat(VideoCoding coding);
// The coding's name as users know it.
std::string VideoCodingName(VideoCoding coding);

} // namespace common
} // namespace data_repair
