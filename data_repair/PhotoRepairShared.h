// What the photo feature's format handlers share: its sources split by route
// (JPEG, PNG, GIF, BMP, camera RAW and TIFF) and meet here. Private to those
// sources.
#pragma once

#include <cstdint>
#include <string>

#include "BinaryUtil.h"
#include "CommonTypes.h"
#include "RepairReport.h"

namespace data_repair::features::photo {

using binary::npos;
using Kind = DamageKind;
using Severity = FindingSeverity;
using common::AddAction;
using common::AddFinding;

inline constexpr RepairCategory kPhotoCategory = RepairCategory::Photo;

extern const ByteBuffer kJpegSoi;

ByteBuffer Range(ByteView bytes, std::uint64_t begin, std::uint64_t end);

// The EOI marker that ends the JPEG starting at start, found by walking its
// segments and scans; npos when it breaks off.
std::uint64_t JpegEoiFrom(ByteView b, std::uint64_t start);

// Which format's handler an input goes to. The bytes decide over the name
// where they are plain: a JPEG named .png is a JPEG (JpegNamedOtherwise).
enum class Route { StillImage, Raw, Png, NotAPhoto, Gif, Bmp, JpegNamedOtherwise, Jpeg, None };
Route RouteOf(const std::string& extension, ByteView bytes);

} // namespace data_repair::features::photo
