#pragma once

#include <string>

#include "sys_cleaning/CommonTypes.h"

namespace sys_cleaning {

std::string ToString(TaskKind kind);
std::string ToString(RiskLevel risk);
std::string ToString(ItemType type);
std::string ToString(ActionKind action);

// Exact match after ASCII lower-casing, no trimming; else the fallback.
TaskKind TaskKindFromString(const std::string& text, TaskKind fallback);
RiskLevel RiskLevelFromString(const std::string& text, RiskLevel fallback);
ActionKind ActionKindFromString(const std::string& text, ActionKind fallback);

} // namespace sys_cleaning
