/*
 * Turns JSON rule packs, or two hard-coded rules, into the CleaningRule list that the scan walks,
 * and answers which of those rules apply to a platform and a set of tasks. Load finds the packs,
 * ReadPack parses each one and ReadRule fills in a default for whatever an entry leaves out. The
 * result goes into the engine's public rules vector, so Load has to come before RulesForTasks or
 * Analyze. PlatformMatches and RuleMatchesRequestedTasks are shared with the scan, which adds its
 * own risk and exclusion gates.
 */
#include "sys_cleaning/RuleEngine.h"
#include "sys_cleaning/SafetyPolicy.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "sys_cleaning/ApiStringConverters.h"
#include "sys_cleaning/CoreUtil.h"
#include "sys_cleaning/RuleScan.h"
#include "sys_cleaning/SimpleJson.h"

namespace fs = std::filesystem;

namespace sys_cleaning::features::common {

namespace {

using sys_cleaning::common::JsonBool;
using sys_cleaning::common::JsonKind;
using sys_cleaning::common::JsonString;
using sys_cleaning::common::JsonStringArray;
using sys_cleaning::common::JsonUInt64;
using sys_cleaning::common::JsonValue;
using sys_cleaning::common::ToLowerAscii;

// Compared as 64 bits, so ReadUInt32 can reject a number before narrowing it.
constexpr uint64_t kMaxUInt32 = 4294967295ull;

std::vector<CleaningRule> BuiltInRules()
{
    CleaningRule temp;
    temp.id = "builtin.temp";
    temp.name = "Temporary files";
    temp.category = "system-cache";
    temp.platforms = {"all"};
    temp.tasks = {TaskKind::OneClick, TaskKind::Deep};
    temp.risk = RiskLevel::Normal;
    // Both variables may name the same folder; Analyze drops a root it has already scanned for the
    // rule, so the folder is walked once.
    temp.roots = {"${TEMP}", "${TMPDIR}"};
    temp.patterns = {"*"};
    // The clean run's own quarantine folders and receipts, and the duplicate
    // finder's quarantine, live in the temporary folder too.
    temp.excludePatterns = {"desktop.ini", "ntuser.*", "syscleaning_quarantine_*", "syscleaning_receipt_*.json",
                            "syscleaning_duplicate_quarantine_*"};

    CleaningRule browser;
    browser.id = "builtin.browser.cache";
    browser.name = "Browser caches";
    browser.category = "browser-cache";
    browser.platforms = {"all"};
    browser.tasks = {TaskKind::OneClick, TaskKind::Privacy};
    browser.risk = RiskLevel::Normal;
    // One rule holds the folders of several systems: a root that does not exist is passed over by
    // the scan without a warning.
    browser.roots = {"${LOCALAPPDATA}/Google/Chrome/User Data/Default/Cache", "${HOME}/Library/Caches/Google/Chrome",
                     "${HOME}/.cache/google-chrome"};
    browser.patterns = {"*"};
    return {temp, browser};
}

// A list key; its alias is read only when the key itself gives nothing.
std::vector<std::string> ReadList(const JsonValue& object, const char* key, const char* alias)
{
    // A present but empty list counts as nothing too, so the alias can still fill it.
    std::vector<std::string> list = JsonStringArray(object.Find(key));
    if (list.empty() && alias)
        list = JsonStringArray(object.Find(alias));
    return list;
}

// Case is ignored, and two-word names may use an underscore or a hyphen.
ItemType ItemTypeFromText(const std::string& text)
{
    const std::string lower = ToLowerAscii(text);
    if (lower == "directory")
        return ItemType::Directory;
    if (lower == "registry_key" || lower == "registry-key")
        return ItemType::RegistryKey;
    if (lower == "registry_value" || lower == "registry-value")
        return ItemType::RegistryValue;
    if (lower == "sqlite_record" || lower == "sqlite-record")
        return ItemType::SqliteRecord;
    if (lower == "package_cache" || lower == "package-cache")
        return ItemType::PackageCache;
    if (lower == "installed_app" || lower == "installed-app")
        return ItemType::InstalledApp;
    if (lower == "link_plan" || lower == "link-plan")
        return ItemType::LinkPlan;
    if (lower == "trash_entry" || lower == "trash-entry")
        return ItemType::TrashEntry;
    // Unknown text lands here without an error, and a File rule takes no folders in the scan.
    return ItemType::File;
}

// A number too large for 32 bits gives the fallback instead of being cut down: a confidence of
// 4294967297 becomes 100, where a plain cast would make it 1.
uint32_t ReadUInt32(const JsonValue& object, const char* key, uint32_t fallback)
{
    const uint64_t value = JsonUInt64(object.Find(key), fallback);
    return value > kMaxUInt32 ? fallback : static_cast<uint32_t>(value);
}

// Rejects nothing itself: ReadPack decides afterwards whether the id and roots are enough to keep
// the rule.
CleaningRule ReadRule(const JsonValue& object)
{
    CleaningRule rule;
    rule.id = JsonString(object.Find("id"), "");
    // Needs the id read just above, which stands in for a missing name.
    rule.name = JsonString(object.Find("name"), rule.id);
    rule.category = JsonString(object.Find("category"), "general");
    rule.platforms = ReadList(object, "platforms", "platform");
    rule.risk = RiskLevelFromString(JsonString(object.Find("risk"), ""), RiskLevel::Safe);
    rule.itemType = ItemTypeFromText(JsonString(object.Find("item_type"), "file"));
    rule.action = ActionKindFromString(JsonString(object.Find("action"), "delete"), ActionKind::Delete);
    rule.roots = ReadList(object, "roots", "root");
    rule.patterns = ReadList(object, "patterns", "include_patterns");
    // An empty pattern list matches no item in the scan, so a rule without patterns is given one
    // that takes them all.
    if (rule.patterns.empty())
        rule.patterns = {"*"};
    rule.excludePatterns = ReadList(object, "exclude_patterns", nullptr);
    rule.recursive = JsonBool(object.Find("recursive"), true);
    rule.followSymlinks = JsonBool(object.Find("follow_symlinks"), false);
    rule.allowDirectRootMatch = JsonBool(object.Find("allow_direct_root_match"), false);
    // For the age, both sizes and the depth, 0 means no limit in the scan.
    rule.minAgeSeconds = JsonUInt64(object.Find("min_age_seconds"), 0);
    rule.minSizeBytes = JsonUInt64(object.Find("min_size_bytes"), 0);
    rule.maxSizeBytes = JsonUInt64(object.Find("max_size_bytes"), 0);
    rule.maxDepth = ReadUInt32(object, "max_depth", 0);
    rule.confidence = ReadUInt32(object, "confidence", 100);
    rule.requiresElevation = JsonBool(object.Find("requires_elevation"), false);
    for (const std::string& task : ReadList(object, "tasks", "task"))
        rule.tasks.push_back(TaskKindFromString(task, TaskKind::OneClick));
    // A rule without tasks is refused by RuleMatchesRequestedTasks and would never run.
    if (rule.tasks.empty())
        rule.tasks = {TaskKind::OneClick};
    return rule;
}

// The rules a pack keeps; throws with the reader's text when it cannot be used.
std::vector<CleaningRule> ReadPack(const fs::path& pack)
{
    const JsonValue document = sys_cleaning::common::ParseJson(sys_cleaning::common::ReadTextFile(pack));
    // Points into document, which must stay alive while the elements are read. A pack is either a
    // bare array or an object with the array under "rules".
    const JsonValue* array = &document;
    if (document.kind == JsonKind::Object)
        array = document.Find("rules");
    if (!array || array->kind != JsonKind::Array)
        throw std::runtime_error("rule pack must contain a rules array");
    std::vector<CleaningRule> kept;
    for (const JsonValue& element : array->arrayValue) {
        if (element.kind != JsonKind::Object)
            continue;
        CleaningRule rule = ReadRule(element);
        // An entry without an id or roots is skipped and the rest of the pack still loads, unlike
        // the wildcard check below, which fails the whole load.
        if (rule.id.empty() || rule.roots.empty())
            continue;
        for (const std::string& root : rule.roots) {
            if (WildcardNearTop(sys_cleaning::common::ExpandVariables(root)))
                throw std::runtime_error("rule " + rule.id + " has a wildcard in the first two levels of root " + root);
        }
        kept.push_back(std::move(rule));
    }
    return kept;
}

bool IsRulePack(const fs::directory_entry& entry)
{
    // status follows links, so a link to a regular file counts as a pack; an entry whose status
    // cannot be read is left out rather than failing the load.
    std::error_code error;
    if (!fs::is_regular_file(entry.status(error)))
        return false;
    // path::extension gives nothing for a name that is only ".json".
    return ToLowerAscii(entry.path().extension().string()) == ".json";
}

} // namespace

bool PlatformMatches(const CleaningRule& rule)
{
    // No platforms at all means every platform, but a list holding only empty texts matches none.
    if (rule.platforms.empty())
        return true;
    const std::string current = sys_cleaning::common::CurrentPlatform();
    return std::any_of(rule.platforms.begin(), rule.platforms.end(), [&](const std::string& platform) {
        const std::string lower = ToLowerAscii(platform);
        return !lower.empty() && (lower == "all" || lower == current);
    });
}

bool RuleMatchesRequestedTasks(const CleaningRule& rule, const std::vector<TaskKind>& requested)
{
    // Must come before the test for an empty request, which would otherwise accept a rule that has
    // no tasks.
    if (rule.tasks.empty())
        return false;
    if (requested.empty())
        return true;
    return std::any_of(rule.tasks.begin(), rule.tasks.end(), [&](TaskKind task) {
        return std::find(requested.begin(), requested.end(), task) != requested.end();
    });
}

Result RuleEngine::Load(const std::string& rulesDirectory)
{
    // Cleared before any check, so a failed load never leaves the previous rules in use.
    rules.clear();
    if (rulesDirectory.empty()) {
        rules = BuiltInRules();
        return Result::Ok();
    }
    std::error_code error;
    const fs::file_status status = fs::status(rulesDirectory, error);
    if (error || !fs::exists(status))
        return Result::Error(ResultCode::RulesNotLoaded, "rules directory does not exist: " + rulesDirectory);

    // A path to a plain file passes the existence check, skips the walk and ends in the "did not
    // contain any usable" error.
    if (fs::is_directory(status)) {
        fs::recursive_directory_iterator it(rulesDirectory, fs::directory_options::skip_permission_denied, error);
        // On failure the error-code forms of the constructor and increment set error and yield the
        // end iterator, so the loop alone cannot tell a failed walk from a finished one.
        for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
            if (!IsRulePack(*it))
                continue;
            const fs::path pack = it->path();
            try {
                std::vector<CleaningRule> packRules = ReadPack(pack);
                // Directory order is unspecified, so packs have no fixed order among themselves;
                // within a pack, rules keep their written order.
                rules.insert(rules.end(), std::make_move_iterator(packRules.begin()),
                             std::make_move_iterator(packRules.end()));
            } catch (const std::exception& failure) {
                return Result::Error(ResultCode::RulesNotLoaded,
                                     "failed to parse rule pack " + pack.string() + ": " + failure.what());
            }
        }
        // A walk cut short would leave a rule set that silently misses packs.
        if (error) {
            rules.clear();
            return Result::Error(ResultCode::RulesNotLoaded, "failed to read rules directory: " + rulesDirectory);
        }
    }
    // Reached when there are no packs, and also when every entry in them was skipped.
    if (rules.empty())
        return Result::Error(ResultCode::RulesNotLoaded,
                             "rules directory did not contain any usable JSON rules: " + rulesDirectory);
    return Result::Ok();
}

// Counts every loaded rule, including those for other platforms.
uint64_t RuleEngine::RuleCount() const
{
    return rules.size();
}

// Returns copies, which a later Load does not touch. Risk levels and excluded ids are not looked
// at here, so Analyze may run fewer rules than this returns.
std::vector<CleaningRule> RuleEngine::RulesForTasks(const std::vector<TaskKind>& tasks) const
{
    std::vector<CleaningRule> selected;
    for (const CleaningRule& rule : rules) {
        if (PlatformMatches(rule) && RuleMatchesRequestedTasks(rule, tasks))
            selected.push_back(rule);
    }
    return selected;
}

} // namespace sys_cleaning::features::common
