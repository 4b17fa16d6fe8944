// Repair or analysis of every file under a list of roots in one run: the walk
// collects all files first, then each goes to the feature of its category,
// or, with redundant-copy consensus on, is restored from its group's majority
// copy.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "CommonTypes.h"

namespace data_repair::features {

class BatchRepairFeature {
public:
    RepairBatchReport Analyze(const BatchRepairOptions& options, IProgress* progress) const;
    RepairBatchReport Repair(const BatchRepairOptions& options, IProgress* progress) const;

    // The files whose names pass the filters, in processing order; walk
    // warnings are appended to warnings. Without include patterns the run
    // then passes over those no repair takes (the report's unrecognised).
    static std::vector<std::filesystem::path> CollectFiles(const BatchRepairOptions& options,
                                                           std::vector<std::string>* warnings);
    static RepairItemReport RunOne(const std::filesystem::path& file, const BatchRepairOptions& options,
                                   RepairMode mode, IProgress* progress);
    // The format a photo's extension names: "jpg", "jpe" and "jfif" read as
    // "jpeg", "tif" as "tiff" (FormatOfExtension).
    static std::string CanonicalPhotoFormat(const std::filesystem::path& path);
};

// The category of a file from its first 64 KiB, or from the whole file (read
// through a mapping) when those leave it undecided. When it cannot be read,
// the error text is set and the category is the one its name gives.
// contentFormat names the format the content shows when the file's name says
// another category and is no name of that format, and is empty otherwise.
struct FileDetection {
    RepairCategory category = RepairCategory::Unknown;
    std::string contentFormat;
};
FileDetection DetectFileFormat(const std::filesystem::path& path, std::string* error);
RepairCategory DetectFileCategory(const std::filesystem::path& path, std::string* error);

} // namespace data_repair::features
