/*
 * Keeps a registry-like tree of keys and typed values in one text file per root. No state is held
 * between calls: each operation takes a lock, loads the whole file into a tree of Node, and works
 * on that tree. Reading methods go through Inspect with a shared lock; changing ones go through
 * Modify with an exclusive lock, which writes the whole tree back by way of a temporary file and a
 * rename. Parse and Serialize must agree on the line format, and the limits checked before a
 * change match those checked on loading.
 */
#include "RegistryHive.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Environment.h"
#include "HexDigit.h"

namespace vemtra::platform {

namespace {

constexpr size_t kMaxHiveBytes = 64u * 1024 * 1024;
// SplitPath enforces this depth for stored and requested paths alike, which also bounds the
// recursion in CopyTree.
constexpr size_t kMaxDepth = 512;
constexpr size_t kMaxNameBytes = 255;
// The first line must equal this text exactly, so a file with another number is refused as a
// whole.
const char* const kMagic = "vemtra-hive 1";

// Folds only the ASCII letters A to Z, whatever the locale; other bytes, including those of UTF-8
// sequences, must match exactly.
std::string Folded(const std::string& name)
{
    std::string folded = name;
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
}

// A key with its values and the subkeys it owns. The maps are indexed by folded name, which makes
// lookups ignore case and fixes the order of enumeration, while the name fields keep the spelling
// to show.
struct Node {
    std::string name;
    std::map<std::string, std::unique_ptr<Node>> keys; // by folded name
    std::map<std::string, RegistryValue> values;       // by folded name
};

// An empty path means the root and gives no parts. A leading, trailing or doubled backslash makes
// an empty part and is refused. The length limit counts bytes, not characters, and parts may be
// partly filled after a failure.
bool SplitPath(const std::string& path, std::vector<std::string>& parts)
{
    parts.clear();
    if (path.empty())
        return true;
    size_t start = 0;
    while (true) {
        const size_t end = path.find('\\', start);
        std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty() || part.size() > kMaxNameBytes)
            return false;
        parts.push_back(std::move(part));
        if (parts.size() > kMaxDepth)
            return false;
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

// Looks up without creating anything; with no parts it returns the root itself.
Node* Find(Node& root, const std::vector<std::string>& parts)
{
    Node* node = &root;
    for (const std::string& part : parts) {
        const auto it = node->keys.find(Folded(part));
        if (it == node->keys.end())
            return nullptr;
        node = it->second.get();
    }
    return node;
}

Node& Create(Node& root, const std::vector<std::string>& parts)
{
    Node* node = &root;
    for (const std::string& part : parts) {
        // Indexing the map inserts a null pointer for a missing key, filled in just below. An
        // existing key keeps the spelling it was first created with.
        std::unique_ptr<Node>& child = node->keys[Folded(part)];
        if (!child) {
            child = std::make_unique<Node>();
            child->name = part;
        }
        node = child.get();
    }
    return *node;
}

// Fields are written as "=" + the bytes with "%", blanks, control bytes and
// "\" percent-encoded, so an empty name stays a field of its own.
std::string Encode(const std::string& bytes)
{
    static const char* const hex = "0123456789ABCDEF";
    std::string out = "=";
    for (unsigned char c : bytes) {
        // A backslash (0x5C) becomes %5C: the high half is 5 and the low half 12, which is the
        // digit C. Blanks separate fields and line feeds end lines, so neither may appear raw.
        // Bytes from 0x80 up pass unchanged.
        if (c <= 0x20 || c == 0x7F || c == '%' || c == '\\') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool Decode(const std::string& field, std::string& out)
{
    if (field.empty() || field[0] != '=')
        return false;
    out.clear();
    for (size_t i = 1; i < field.size(); ++i) {
        if (field[i] != '%') {
            out += field[i];
            continue;
        }
        // Two digits must follow the percent sign. "=%41" decodes to 4 * 16 + 1 = 65, the letter
        // A, while "=%4" is refused because i + 2 is already the size.
        if (i + 2 >= field.size())
            return false;
        const int high = hexDigitValue(field[i + 1]), low = hexDigitValue(field[i + 2]);
        if (high < 0 || low < 0)
            return false;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

// Value data is written as two hex digits a byte, so the bytes 01 00 become "=0100" and empty data
// is a lone "=".
std::string HexOf(const std::string& bytes)
{
    static const char* const hex = "0123456789abcdef";
    std::string out = "=";
    for (unsigned char c : bytes) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

bool BytesOf(const std::string& field, std::string& out)
{
    // After the "=" the digits must come in pairs, so the loop can read i + 1 without a check of
    // its own.
    if (field.empty() || field[0] != '=' || (field.size() - 1) % 2 != 0)
        return false;
    out.clear();
    for (size_t i = 1; i < field.size(); i += 2) {
        const int high = hexDigitValue(field[i]), low = hexDigitValue(field[i + 1]);
        if (high < 0 || low < 0)
            return false;
        out += static_cast<char>(high * 16 + low);
    }
    return true;
}

// Splits at every single blank. Doubled or trailing blanks give empty fields, which change the
// field count or fail in Decode, so Parse refuses such a line.
std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    while (start <= line.size()) {
        const size_t end = line.find(' ', start);
        fields.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return fields;
}

// Checked both when a value is set and when one is loaded, so that a stored type can be read back.
bool KnownType(uint32_t type)
{
    return type == RegSz || type == RegExpandSz || type == RegBinary || type == RegDword || type == RegMultiSz;
}

// Parses one hive text into root; false when any line is not understood.
bool Parse(const std::string& text, Node& root)
{
    size_t start = 0;
    bool first = true;
    std::vector<std::string> parts;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            return false; // every line ends in a line feed: a cut file is not read
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (first) {
            if (line != kMagic)
                return false;
            first = false;
            continue;
        }
        const std::vector<std::string> fields = Fields(line);
        std::string path;
        // The second field is the key path in both kinds of line, "k" for a key and "v" for a
        // value.
        if (fields.size() < 2 || !Decode(fields[1], path) || !SplitPath(path, parts))
            return false;
        if (fields[0] == "k" && fields.size() == 2) {
            Create(root, parts);
        } else if (fields[0] == "v" && fields.size() == 5) {
            RegistryValue value;
            char* endOfNumber = nullptr;
            const unsigned long type = std::strtoul(fields[3].c_str(), &endOfNumber, 10);
            // A character left after the number fails the line. The name limit is the one setValue
            // applies, so names accepted there load again.
            if (!Decode(fields[2], value.name) || value.name.size() > 16383 || fields[3].empty() || *endOfNumber ||
                !KnownType(static_cast<uint32_t>(type)) || !BytesOf(fields[4], value.data))
                return false;
            value.type = static_cast<uint32_t>(type);
            // A value line creates its key and any missing parents, so it does not depend on an
            // earlier key line. A later line for the same folded name replaces the earlier value.
            Create(root, parts).values[Folded(value.name)] = std::move(value);
        } else {
            return false;
        }
    }
    // Still true when the text was empty: a file without its header line is not an empty hive but
    // an unusable one.
    return !first;
}

void Serialize(const Node& node, const std::string& path, std::string& out)
{
    // Iterative, so that the depth of the tree never meets the stack.
    std::vector<std::pair<const Node*, std::string>> pending{{&node, path}};
    while (!pending.empty()) {
        // The pair is copied out because pop_back destroys the original.
        const auto [current, currentPath] = pending.back();
        pending.pop_back();
        // The starting node gets no key line, since loading always begins with a root; its values
        // are still written.
        if (current != &node)
            out += "k " + Encode(currentPath) + "\n";
        for (const auto& [folded, value] : current->values)
            out += "v " + Encode(currentPath) + " " + Encode(value.name) + " " + std::to_string(value.type) + " " +
                   HexOf(value.data) + "\n";
        // The list is taken from its end, so pushing in reverse writes the subkeys in map order.
        // With keys a and b, b is pushed first, then a; a is taken next and its whole subtree is
        // written before b.
        for (auto it = current->keys.rbegin(); it != current->keys.rend(); ++it)
            pending.emplace_back(it->second.get(), currentPath.empty() ? it->second->name
                                                                       : currentPath + "\\" + it->second->name);
    }
}

bool ReadWhole(int fd, std::string& text)
{
    text.clear();
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return true;
        text.append(buffer, static_cast<size_t>(n));
        // Checked again while reading, since the file may have grown after its size was taken.
        if (text.size() > kMaxHiveBytes)
            return false;
    }
}

// The hive as stored: nullopt when the file exists but cannot be used.
std::optional<std::unique_ptr<Node>> Load(const std::string& file)
{
    // A file that does not exist is an empty hive, which lets the first write create it.
    auto root = std::make_unique<Node>();
    // O_NONBLOCK keeps the open from hanging on a pipe before the check for a regular file, and
    // O_NOFOLLOW refuses a symbolic link as the last part of the path.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return root;
        return std::nullopt;
    }
    struct stat info {};
    std::string text;
    const bool read = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                      static_cast<uint64_t>(info.st_size) <= kMaxHiveBytes && ReadWhole(fd, text);
    ::close(fd);
    if (!read || !Parse(text, *root))
        return std::nullopt;
    return root;
}

bool WriteWhole(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        // A write may take only part of the bytes; the next turn continues after them.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool Store(const std::string& file, const Node& root)
{
    std::string text = std::string(kMagic) + "\n";
    Serialize(root, "", text);
    // The temporary file lies beside the hive because a rename cannot cross file systems. The
    // rename replaces the old file in one step, so a reader opens either the old text or the new
    // one.
    const std::string temporary = file + ".tmp-" + std::to_string(::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    // The data must reach the disk before the rename; otherwise a crash could leave the hive's
    // name on an incomplete file.
    const bool written = WriteWhole(fd, text) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), file.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool MakeFolder(const std::string& folder)
{
    std::string partial;
    size_t start = 0;
    while (start <= folder.size()) {
        const size_t end = folder.find('/', start);
        // Each prefix is made in turn: "/a/b" gives an empty prefix, which is skipped, then "/a",
        // then "/a/b". EEXIST may also mean a plain file, so the final stat decides whether the
        // result is a folder.
        partial = folder.substr(0, end == std::string::npos ? folder.size() : end);
        if (!partial.empty() && ::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    struct stat info {};
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Holds a flock on a separate ".lock" file for its lifetime. The hive cannot carry the lock
// itself: Store replaces it by rename, and a lock on the old file would not exclude someone who
// opens the new one. Closing the descriptor releases the lock.
class HiveLock {
public:
    HiveLock(const std::string& folder, const std::string& file, bool exclusive)
    {
        // Only a writer creates the folder, so looking something up leaves no folders behind.
        if (exclusive && !MakeFolder(folder))
            return;
        fd_ = ::open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ >= 0 && ::flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~HiveLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

void CopyTree(const Node& node, RegistryTree& tree)
{
    tree.name = node.name;
    tree.values.clear();
    tree.subkeys.clear();
    for (const auto& [folded, value] : node.values)
        tree.values.push_back(value);
    // All subkeys are allocated before the recursion, so the references passed down stay valid
    // while the vector is filled.
    tree.subkeys.resize(node.keys.size());
    size_t index = 0;
    for (const auto& [folded, child] : node.keys)
        CopyTree(*child, tree.subkeys[index++]);
}

template <typename Change>
int32_t Modify(const std::string& folder, const std::string& file, Change change)
{
    // The lock spans load, change and store, so two writers cannot both start from the same old
    // text and lose one of the changes.
    HiveLock lock(folder, file, true);
    if (!lock.held())
        return RegistryAccessDenied;
    std::optional<std::unique_ptr<Node>> root = Load(file);
    // A hive that exists but cannot be used stops the change here, so it is not overwritten with a
    // nearly empty one.
    if (!root)
        return RegistryAccessDenied;
    // Any status but RegistryOk returns without storing, so the file stays as it was.
    const int32_t status = change(**root);
    if (status != RegistryOk)
        return status;
    return Store(file, **root) ? RegistryOk : RegistryAccessDenied;
}

template <typename Read>
int32_t Inspect(const std::string& folder, const std::string& file, const std::string& keyPath, Read read)
{
    std::vector<std::string> parts;
    if (!SplitPath(keyPath, parts))
        return RegistryInvalidParameter;
    // The read goes on when this lock cannot be had, as before a first write has made the folder.
    HiveLock lock(folder, file, false);
    std::optional<std::unique_ptr<Node>> root = Load(file);
    std::unique_ptr<Node> empty = std::make_unique<Node>();
    // A hive that cannot be loaded is read as empty: named keys are then not found, while the
    // empty path still finds the root.
    Node& hive = root ? **root : *empty;
    const Node* key = Find(hive, parts);
    return key ? read(*key) : RegistryNotFound;
}

} // namespace

// Accepts the short and the long name in any ASCII case; root is left unchanged when the result is
// false.
bool parseRegistryRoot(const std::string& text, RegistryRoot& root)
{
    const std::string folded = Folded(text);
    if (folded == "hkcu" || folded == "hkey_current_user") {
        root = RegistryRoot::CurrentUser;
        return true;
    }
    if (folded == "hklm" || folded == "hkey_local_machine") {
        root = RegistryRoot::LocalMachine;
        return true;
    }
    return false;
}

std::string defaultRegistryFolder()
{
    std::string config = environmentValue("XDG_CONFIG_HOME");
    // With HOME set to /home/user and no XDG_CONFIG_HOME, the result is
    // /home/user/.config/Vemtra/registry.
    if (config.empty())
        config = environmentValue("HOME") + "/.config";
    return config + "/Vemtra/registry";
}

RegistryHive::RegistryHive(RegistryRoot root, std::string folder) : root_(root), folder_(std::move(folder)) {}

std::string RegistryHive::filePath() const
{
    // Each root has its own file and therefore its own lock, so a writer to one does not hold up
    // the other.
    return folder_ + (root_ == RegistryRoot::CurrentUser ? "/HKCU.hive" : "/HKLM.hive");
}

// Only tests that the key exists; there is no handle to close, and the key may be gone by the next
// call.
int32_t RegistryHive::openKey(const std::string& keyPath) const
{
    return Inspect(folder_, filePath(), keyPath, [](const Node&) { return int32_t(RegistryOk); });
}

int32_t RegistryHive::getValue(const std::string& keyPath, const std::string& name, RegistryValue& value) const
{
    return Inspect(folder_, filePath(), keyPath, [&](const Node& key) {
        // value is written only when the name is found; otherwise it keeps what the caller had in
        // it.
        const auto it = key.values.find(Folded(name));
        if (it == key.values.end())
            return int32_t(RegistryNotFound);
        value = it->second;
        return int32_t(RegistryOk);
    });
}

int32_t RegistryHive::setValue(const std::string& keyPath, const RegistryValue& value)
{
    std::vector<std::string> parts;
    // Invalid input is refused before the lock is taken. An empty path is valid and puts the value
    // on the root.
    if (!SplitPath(keyPath, parts) || value.name.size() > 16383 || !KnownType(value.type))
        return RegistryInvalidParameter;
    return Modify(folder_, filePath(), [&](Node& root) {
        // Missing keys on the way are created. An existing value is replaced entirely, including
        // its type and the spelling of its name.
        Create(root, parts).values[Folded(value.name)] = value;
        return int32_t(RegistryOk);
    });
}

int32_t RegistryHive::createKey(const std::string& keyPath)
{
    std::vector<std::string> parts;
    if (!SplitPath(keyPath, parts))
        return RegistryInvalidParameter;
    return Modify(folder_, filePath(), [&](Node& root) {
        // Creating a key that exists succeeds and leaves its contents alone, though the file is
        // written anew.
        Create(root, parts);
        return int32_t(RegistryOk);
    });
}

int32_t RegistryHive::deleteValue(const std::string& keyPath, const std::string& name)
{
    std::vector<std::string> parts;
    if (!SplitPath(keyPath, parts))
        return RegistryInvalidParameter;
    return Modify(folder_, filePath(), [&](Node& root) {
        Node* key = Find(root, parts);
        // Nothing erased means nothing changed, and this status keeps Modify from rewriting the
        // file.
        if (!key || key->values.erase(Folded(name)) == 0)
            return int32_t(RegistryNotFound);
        return int32_t(RegistryOk);
    });
}

int32_t RegistryHive::deleteTree(const std::string& keyPath)
{
    std::vector<std::string> parts;
    // The root has no parent to be erased from, so an empty path is refused.
    if (!SplitPath(keyPath, parts) || parts.empty())
        return RegistryInvalidParameter;
    return Modify(folder_, filePath(), [&](Node& root) {
        // The last part is taken off so that Find reaches the parent. Erasing the entry there
        // frees the key with everything below it, since each node owns its subkeys.
        const std::string last = Folded(parts.back());
        parts.pop_back();
        Node* parent = Find(root, parts);
        if (!parent || parent->keys.erase(last) == 0)
            return int32_t(RegistryNotFound);
        return int32_t(RegistryOk);
    });
}

int32_t RegistryHive::enumerate(const std::string& keyPath, std::vector<std::string>& subkeys,
                                std::vector<RegistryValue>& values) const
{
    return Inspect(folder_, filePath(), keyPath, [&](const Node& key) {
        // The lists are cleared only once the key is found. They are filled in folded-name order,
        // the same order subkeyAt and valueAt count in.
        subkeys.clear();
        values.clear();
        for (const auto& [folded, child] : key.keys)
            subkeys.push_back(child->name);
        for (const auto& [folded, value] : key.values)
            values.push_back(value);
        return int32_t(RegistryOk);
    });
}

int32_t RegistryHive::queryInfo(const std::string& keyPath, RegistryKeyInfo& info) const
{
    return Inspect(folder_, filePath(), keyPath, [&](const Node& key) {
        // The maxima start from zero and stay there for a key without subkeys or values. Lengths
        // are in bytes as stored, with no terminator added.
        info = {};
        info.subkeyCount = static_cast<uint32_t>(key.keys.size());
        info.valueCount = static_cast<uint32_t>(key.values.size());
        for (const auto& [folded, child] : key.keys)
            info.longestSubkeyName = std::max<uint32_t>(info.longestSubkeyName, static_cast<uint32_t>(child->name.size()));
        for (const auto& [folded, value] : key.values) {
            info.longestValueName = std::max<uint32_t>(info.longestValueName, static_cast<uint32_t>(value.name.size()));
            info.longestValueData = std::max<uint32_t>(info.longestValueData, static_cast<uint32_t>(value.data.size()));
        }
        return int32_t(RegistryOk);
    });
}

int32_t RegistryHive::subkeyAt(const std::string& keyPath, uint32_t index, std::string& name) const
{
    return Inspect(folder_, filePath(), keyPath, [&](const Node& key) {
        if (index >= key.keys.size())
            return int32_t(RegistryNoMoreItems);
        // Counts from the first key in folded order. Each call loads the file again, so an index
        // may point to another key after a change in between.
        name = std::next(key.keys.begin(), index)->second->name;
        return int32_t(RegistryOk);
    });
}

int32_t RegistryHive::valueAt(const std::string& keyPath, uint32_t index, RegistryValue& value) const
{
    return Inspect(folder_, filePath(), keyPath, [&](const Node& key) {
        // An index equal to the count is already past the end, so a caller can count up from 0
        // until RegistryNoMoreItems.
        if (index >= key.values.size())
            return int32_t(RegistryNoMoreItems);
        value = std::next(key.values.begin(), index)->second;
        return int32_t(RegistryOk);
    });
}

int32_t RegistryHive::readTree(const std::string& keyPath, RegistryTree& tree) const
{
    return Inspect(folder_, filePath(), keyPath, [&](const Node& key) {
        // The whole subtree comes from a single load, so it shows one state of the hive, which a
        // series of separate calls could not promise.
        CopyTree(key, tree);
        return int32_t(RegistryOk);
    });
}

} // namespace vemtra::platform
