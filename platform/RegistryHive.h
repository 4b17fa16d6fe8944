#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vemtra::platform {

// The registry as the cleanup side reaches it: one file per root key in a
// private folder, key and value names without letter case, the status codes
// the callers test for.
enum RegistryStatus : int32_t {
    RegistryOk = 0,
    RegistryNotFound = 2,
    RegistryAccessDenied = 5,
    RegistryInvalidParameter = 87,
    RegistryNoMoreItems = 259,
};

enum RegistryType : uint32_t {
    RegSz = 1,
    RegExpandSz = 2,
    RegBinary = 3,
    RegDword = 4,
    RegMultiSz = 7,
};

struct RegistryValue {
    std::string name; // as first written; "" is the key's default value
    uint32_t type = RegSz;
    std::string data; // UTF-8 text, strings of a multi-string joined by NUL, a dword as 4 little-endian bytes
};

struct RegistryKeyInfo {
    uint32_t subkeyCount = 0;
    uint32_t valueCount = 0;
    uint32_t longestSubkeyName = 0;
    uint32_t longestValueName = 0;
    uint32_t longestValueData = 0;
};

enum class RegistryRoot { CurrentUser, LocalMachine };

// A key with everything below it; values and subkeys in index order.
struct RegistryTree {
    std::string name;
    std::vector<RegistryValue> values;
    std::vector<RegistryTree> subkeys;
};

// "HKCU"/"HKEY_CURRENT_USER", "HKLM"/"HKEY_LOCAL_MACHINE" (any letter case);
// false for anything else.
bool parseRegistryRoot(const std::string& text, RegistryRoot& root);

// $XDG_CONFIG_HOME/Vemtra/registry, else ~/.config/Vemtra/registry.
std::string defaultRegistryFolder();

// Paths below the root are names joined by "\". Every call reads the hive
// file again; writes take the file's lock, read, change and replace it by a
// renamed temporary file. A hive file that does not parse reads as empty and
// is never overwritten: writes then give RegistryAccessDenied.
class RegistryHive {
public:
    RegistryHive(RegistryRoot root, std::string folder = defaultRegistryFolder());

    int32_t openKey(const std::string& keyPath) const;
    int32_t getValue(const std::string& keyPath, const std::string& name, RegistryValue& value) const;
    int32_t setValue(const std::string& keyPath, const RegistryValue& value);
    int32_t createKey(const std::string& keyPath);
    int32_t deleteValue(const std::string& keyPath, const std::string& name);
    // Removes the key with its values and every key below it.
    int32_t deleteTree(const std::string& keyPath);
    int32_t enumerate(const std::string& keyPath, std::vector<std::string>& subkeys,
                      std::vector<RegistryValue>& values) const;
    int32_t queryInfo(const std::string& keyPath, RegistryKeyInfo& info) const;
    int32_t subkeyAt(const std::string& keyPath, uint32_t index, std::string& name) const;
    int32_t valueAt(const std::string& keyPath, uint32_t index, RegistryValue& value) const;
    // The whole subtree from one reading of the file, so that a walk over
    // many keys sees one state of the hive and reads the file once.
    int32_t readTree(const std::string& keyPath, RegistryTree& tree) const;

    std::string filePath() const;

private:
    RegistryRoot root_;
    std::string folder_;
};

} // namespace vemtra::platform
