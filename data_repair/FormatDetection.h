// What a file is, from its leading bytes first and its extension second: the
// repair category that routes it to a feature, and the lower-case format token
// that every report carries.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "CommonTypes.h"

namespace data_repair::common {

// How much of a file's start the detection reads.
inline constexpr std::uint64_t kDetectionHead = 64 * 1024;

RepairCategory DetectCategory(const std::filesystem::path& path, ByteView bytes);
std::string DetectFormat(const std::filesystem::path& path, ByteView bytes);

// Every extension that routes a file to a repair by its name alone, with the
// category DetectCategory gives it: what a repair takes when nothing else is
// known of a file.
struct ExtensionRoute {
    std::string extension;
    RepairCategory category = RepairCategory::Unknown;
};
std::vector<ExtensionRoute> ExtensionsRoutedByName();

// The one name of a format that several extensions (or format tokens) name:
// "jpg", "jpe" and "jfif" give "jpeg", "opus" and "oga" give "ogg", "webm"
// gives "mkv", "m4a" gives "mp4"; any other text comes back as it is.
std::string FormatOfExtension(const std::string& extension);
// Whether two extensions or format tokens name the same format.
bool SameFormat(const std::string& a, const std::string& b);

bool HasMp3Signature(ByteView bytes);
bool HasM4aFtypSignature(ByteView bytes);
// An ISO media file whose brands name a still image (HEIC, HEIF, AVIF).
bool HasStillImageFtypSignature(ByteView bytes);
// Text that opens with a UTF-16 byte-order mark.
bool IsUtf16Text(ByteView bytes);

} // namespace data_repair::common
