#pragma once

#include <string>
#include <vector>

#include "sys_cleaning/CleaningRule.h"

// Shared between the rule engine's loading and scanning sources only.
namespace sys_cleaning::features::common {

bool PlatformMatches(const CleaningRule& rule);
bool RuleMatchesRequestedTasks(const CleaningRule& rule, const std::vector<TaskKind>& requested);

// The comparable form the scan keys places by: absolute, normalised, "/"
// separators, no trailing separator. Letter case is kept (PathKey).
std::string ScopePath(const std::string& path);
bool WithinScope(const std::string& path, const std::string& scope);

} // namespace sys_cleaning::features::common
