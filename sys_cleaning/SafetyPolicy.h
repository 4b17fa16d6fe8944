#pragma once

#include <string>
#include <vector>

#include "sys_cleaning/CommonTypes.h"

namespace sys_cleaning::features::common {

struct SafetyVerdict {
    bool allowed = true;
    bool protectedByPolicy = false;
    std::string reason;
};

// What a walk over a plan's targets keeps of the folder it last judged.
struct PlannedFolder {
    std::string folder;       // as the plan writes it
    std::string policyFolder; // its PolicyPath form
    // No listed place lies at or below the folder, so every entry directly
    // inside it falls under the same lists, judged once.
    bool uniform = false;
    bool judged = false;
    bool managed = false; // inside a place only the system's tools may change
    bool listed = false;  // protected by the lists
};

// Decides whether a rule root may be scanned and a target cleaned. The lists
// are taken from the environment, the home folder, the working folder and the
// mount table when the policy is built, and never change afterwards.
class SafetyPolicy {
public:
    // The homes come from the system's password database, or from the given
    // file in its format (a test's own accounts).
    SafetyPolicy();
    explicit SafetyPolicy(const std::string& passwdFile);

    // Places a rule names, or an analysis walked: inside a home's dot-entry,
    // /root and /var only what lies at or under such a place may be touched
    // (and in /var only /var/tmp and the package managers' caches).
    void NamePlaces(const std::vector<std::string>& places);

    bool IsProtectedPath(const std::string& path) const;
    SafetyVerdict EvaluateRuleRoot(const std::string& path) const;
    SafetyVerdict EvaluateTarget(const CleanTarget& target) const;
    // The same verdict for a target whose last name is not a link and whose
    // folder's PolicyPath form is already known: a walk works it out once per
    // folder instead of once per entry.
    SafetyVerdict EvaluateTargetAt(const CleanTarget& target, const std::string& policyFolder) const;
    // EvaluateTarget for the targets of a plan, taken in order, of a clean
    // that never follows a link below a folder it opened: the folder is
    // resolved once for every target inside it, and a target that is a link
    // is judged where it lies, not where it leads. last carries the folder
    // from call to call.
    SafetyVerdict EvaluatePlannedTarget(const CleanTarget& target, PlannedFolder& last) const;

    // Every entry is held in the PolicyPath form.
    std::vector<std::string> protectedRoots;
    // Exact folders that may be scanned as rule roots but never removed
    // themselves (the temporary folders, every mount point).
    std::vector<std::string> protectedTargetRoots;
    std::vector<std::string> protectedSubtrees;
    std::vector<std::string> windowsManagedRoots;
    // Every account's home: the home itself and its well-known folders are
    // protected roots, its dot-entries protected unless named.
    std::vector<std::string> homes;
    std::vector<std::string> namedPlaces;

    // The comparable form of a path: made absolute with links resolved where
    // they exist, normalised, "/" separators, no trailing separator.
    static std::string PolicyPath(const std::string& path);

private:
    bool IsProtectedPolicyPath(const std::string& policyPath, const std::string* alsoNamed = nullptr) const;
    bool InsideUnnamedPrivatePlace(const std::string& policyPath, const std::string* alsoNamed) const;
    bool IsProtectedTargetPath(const std::string& policyPath) const;
    SafetyVerdict EvaluatePolicyTarget(const CleanTarget& target, const std::string& policyPath) const;
    bool NothingListedWithin(const std::string& policyFolder) const;
};

// Registry targets a clean must never delete: a root or first-level key, a
// value directly under those, the system's own hives, a path ending in "\".
bool IsProtectedRegistryPath(const std::string& path, ItemType type);

// A rule root whose first or second level holds a wildcard ("/*", "/*/x")
// would sweep whole top-level folders of the system.
bool WildcardNearTop(const std::string& root);

} // namespace sys_cleaning::features::common
