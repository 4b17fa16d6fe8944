/*
 * Translates the task, risk, item and action enums to fixed words and back. ToString writes one
 * word per value; the FromString functions accept that word plus some aliases through FromTable,
 * so a listed task, risk or action survives the round trip, while an alias comes back as the main
 * word. A new enumerator therefore needs both a case and a table row.
 */
#include "sys_cleaning/ApiStringConverters.h"

#include <utility>

#include "sys_cleaning/CoreUtil.h"

namespace sys_cleaning {

namespace {

// Only the input is lowered, so a key containing a capital would never match. The first equal key
// wins, and empty or unknown text returns the fallback.
template <typename Enum, size_t N>
Enum FromTable(const std::string& text, Enum fallback, const std::pair<const char*, Enum> (&table)[N])
{
    const std::string lower = common::ToLowerAscii(text);
    for (const auto& [accepted, value] : table) {
        if (lower == accepted)
            return value;
    }
    return fallback;
}

} // namespace

// The switch has no default, which lets compilers warn about an enumerator without a case. A value
// outside the list becomes "unknown", which TaskKindFromString does not accept and answers with
// its fallback.
std::string ToString(TaskKind kind)
{
    switch (kind) {
    case TaskKind::OneClick: return "one-click";
    case TaskKind::Deep: return "deep";
    case TaskKind::Privacy: return "privacy";
    case TaskKind::Slim: return "slim";
    case TaskKind::Disk: return "disk";
    case TaskKind::Duplicates: return "duplicates";
    case TaskKind::Apps: return "apps";
    case TaskKind::Move: return "move";
    }
    return "unknown";
}

std::string ToString(RiskLevel risk)
{
    switch (risk) {
    case RiskLevel::Safe: return "safe";
    case RiskLevel::Normal: return "normal";
    case RiskLevel::Aggressive: return "aggressive";
    case RiskLevel::SystemCritical: return "system-critical";
    }
    return "safe";
}

// Item types are only written here; no function in this unit reads them back.
std::string ToString(ItemType type)
{
    switch (type) {
    case ItemType::File: return "file";
    case ItemType::Directory: return "directory";
    case ItemType::RegistryKey: return "registry-key";
    case ItemType::RegistryValue: return "registry-value";
    case ItemType::SqliteRecord: return "sqlite-record";
    case ItemType::PackageCache: return "package-cache";
    case ItemType::InstalledApp: return "installed-app";
    case ItemType::LinkPlan: return "link-plan";
    case ItemType::TrashEntry: return "trash-entry";
    }
    return "file";
}

std::string ToString(ActionKind action)
{
    switch (action) {
    case ActionKind::Delete: return "delete";
    case ActionKind::Trash: return "trash";
    case ActionKind::Vacuum: return "vacuum";
    case ActionKind::SystemTool: return "system-tool";
    case ActionKind::Uninstall: return "uninstall";
    case ActionKind::MoveLink: return "move-link";
    case ActionKind::Report: return "report";
    }
    return "delete";
}

// Aliases collapse: "dupes" gives Duplicates, which ToString writes as "duplicates". "uninstall"
// names the Apps task here, but ActionKindFromString reads the same word as the Uninstall action.
TaskKind TaskKindFromString(const std::string& text, TaskKind fallback)
{
    static const std::pair<const char*, TaskKind> table[] = {
        {"one-click", TaskKind::OneClick}, {"oneclick", TaskKind::OneClick},    {"clean", TaskKind::OneClick},
        {"deep", TaskKind::Deep},          {"deep-clean", TaskKind::Deep},      {"privacy", TaskKind::Privacy},
        {"privacy-trace", TaskKind::Privacy}, {"slim", TaskKind::Slim},         {"system-slimming", TaskKind::Slim},
        {"disk", TaskKind::Disk},          {"duplicates", TaskKind::Duplicates}, {"dupes", TaskKind::Duplicates},
        {"apps", TaskKind::Apps},          {"uninstall", TaskKind::Apps},       {"move", TaskKind::Move},
        {"path-migration", TaskKind::Move},
    };
    return FromTable(text, fallback, table);
}

// "Critical" is lowered, matches the alias and is written back as "system-critical".
RiskLevel RiskLevelFromString(const std::string& text, RiskLevel fallback)
{
    static const std::pair<const char*, RiskLevel> table[] = {
        {"safe", RiskLevel::Safe},
        {"normal", RiskLevel::Normal},
        {"aggressive", RiskLevel::Aggressive},
        {"system-critical", RiskLevel::SystemCritical},
        {"critical", RiskLevel::SystemCritical},
    };
    return FromTable(text, fallback, table);
}

// "delete-permanent" and "move-to-trash" are the long forms of two different actions, so a row on
// the wrong value would change what happens to a user's files.
ActionKind ActionKindFromString(const std::string& text, ActionKind fallback)
{
    static const std::pair<const char*, ActionKind> table[] = {
        {"delete", ActionKind::Delete},          {"delete-permanent", ActionKind::Delete},
        {"trash", ActionKind::Trash},            {"move-to-trash", ActionKind::Trash},
        {"vacuum", ActionKind::Vacuum},          {"system-tool", ActionKind::SystemTool},
        {"run-system-tool", ActionKind::SystemTool}, {"uninstall", ActionKind::Uninstall},
        {"move-link", ActionKind::MoveLink},     {"move-and-link", ActionKind::MoveLink},
        {"report", ActionKind::Report},          {"report-only", ActionKind::Report},
    };
    return FromTable(text, fallback, table);
}

} // namespace sys_cleaning
