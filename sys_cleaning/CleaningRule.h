/*
 * Describes as plain data where a cleaning rule looks, what it matches or leaves out, and which
 * risk and action it carries.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sys_cleaning/CommonTypes.h"

namespace sys_cleaning::features::common {

// One rule of a rule pack or a built-in probe.
struct CleaningRule {
    std::string id;
    std::string name;
    std::string category;
    std::vector<std::string> platforms;
    std::vector<TaskKind> tasks;
    // A rule that sets none of these three means deleting files, which CleanupEngine's risk and
    // action gates let through without an extra option.
    RiskLevel risk = RiskLevel::Safe;
    ItemType itemType = ItemType::File;
    ActionKind action = ActionKind::Delete;
    std::vector<std::string> roots;
    std::vector<std::string> patterns;
    std::vector<std::string> excludePatterns;
    bool recursive = true;
    bool followSymlinks = false;
    bool allowDirectRootMatch = false;
    uint64_t minAgeSeconds = 0;
    uint64_t minSizeBytes = 0;
    uint64_t maxSizeBytes = 0;
    uint32_t maxDepth = 0;
    uint32_t confidence = 100;
    bool requiresElevation = false;
};

} // namespace sys_cleaning::features::common
