// Dependencies point down: platform < the plain and Qt libraries < app, and
// inside the engine core < fs < carve < the facade. A header included against
// that direction compiles today and tangles the layers for good, so the
// sources' own include lines are checked here.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace include_direction_test {
namespace {

namespace {

namespace fs = std::filesystem;

// Libraries by level; a library may include its own folder and the levels
// below it, never a sibling or a folder above.
const std::map<std::string, int> kLibraryLevel = {
    {"platform", 0},    {"engine", 1},      {"data_repair", 1}, {"sys_cleaning", 1},
    {"recovery", 1},    {"system_info", 1}, {"app", 2},
};

// Engine layers by subfolder; the engine folder's own files are the top.
const std::map<std::string, int> kEngineLayer = {{"core", 0}, {"fs", 1}, {"carve", 2}};
constexpr int kEngineTop = 3;

// The device detects the file system of what it opens with the analysers'
// boot-sector checks: the one place core reaches up into fs.
struct AllowedUpward {
    const char* file;
    const char* includedFolder;
};
const AllowedUpward kExceptions[] = {{"engine/core/BCDevice.cpp", "engine/fs/"}};

std::string firstComponent(const std::string& path)
{
    const auto slash = path.find('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

int engineLayer(const std::string& path)
{
    // path starts with "engine/"
    const std::string rest = path.substr(7);
    const auto slash = rest.find('/');
    if (slash == std::string::npos)
        return kEngineTop;
    const auto layer = kEngineLayer.find(rest.substr(0, slash));
    return layer == kEngineLayer.end() ? kEngineTop : layer->second;
}

bool isException(const std::string& file, const std::string& included)
{
    for (const AllowedUpward& allowed : kExceptions)
        if (file == allowed.file && included.rfind(allowed.includedFolder, 0) == 0)
            return true;
    return false;
}

// The application's features share app/common with each other; the host
// that starts the program sits above all of them.
bool isFeatureFolder(const std::string& file)
{
    for (const char* folder : {"app/cleanup/", "app/recovery/", "app/repair/"})
        if (file.rfind(folder, 0) == 0)
            return true;
    return false;
}

// What is wrong with one source file's includes; `file` is its path from the
// repository root with '/' separators.
std::vector<std::string> includeViolations(const std::string& file, const std::string& text)
{
    std::vector<std::string> found;
    const std::string library = firstComponent(file);
    const auto level = kLibraryLevel.find(library);
    if (level == kLibraryLevel.end())
        return found;
    static const std::regex includeLine(R"(^\s*#\s*include\s*([<"])([^">]+)[">])");
    std::istringstream lines(text);
    std::string line;
    for (unsigned number = 1; std::getline(lines, line); ++number) {
        std::smatch match;
        if (!std::regex_search(line, match, includeLine))
            continue;
        const bool quoted = match[1] == "\"";
        const std::string included = match[2];
        const std::string where = file + ":" + std::to_string(number) + ": " + included;
        const std::string folder = firstComponent(included);
        const bool rootedLibrary = (library == "engine" || library == "app");
        // A class's own meta-object code is generated beside the build's
        // copy of its source, never in the repository.
        const bool ownMocFile = included.rfind("moc_", 0) == 0 && folder.empty();
        if (quoted && rootedLibrary && !ownMocFile && (folder.empty() || folder == "." || folder == "..")) {
            found.push_back(where + " is not written from the repository root");
            continue;
        }
        const auto target = kLibraryLevel.find(folder);
        if (target == kLibraryLevel.end())
            continue; // a system or outside header, or one beside the file
        if (target->first != library && target->second >= level->second) {
            found.push_back(where + " includes " + (target->second == level->second ? "a sibling library" : "a library above"));
            continue;
        }
        if (library == "engine" && folder == "engine" && engineLayer(included) > engineLayer(file) &&
            !isException(file, included))
            found.push_back(where + " reaches up an engine layer");
        if (isFeatureFolder(file) && included.rfind("app/host/", 0) == 0)
            found.push_back(where + " reaches into the application host");
    }
    return found;
}

bool isSource(const fs::path& path)
{
    static const char* const kExtensions[] = {".h", ".hpp", ".cpp", ".cc", ".c", ".inl"};
    for (const char* extension : kExtensions)
        if (path.extension() == extension)
            return true;
    return false;
}

std::vector<std::string> treeViolations(const fs::path& root)
{
    std::vector<std::string> found;
    for (const auto& [library, level] : kLibraryLevel) {
        if (!fs::is_directory(root / library))
            continue;
        for (const auto& entry : fs::recursive_directory_iterator(root / library)) {
            if (!entry.is_regular_file() || !isSource(entry.path()))
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            const std::string relative = fs::relative(entry.path(), root).generic_string();
            for (std::string& violation : includeViolations(relative, text.str()))
                found.push_back(std::move(violation));
        }
    }
    return found;
}

TEST(IncludeDirection, TheSourcesIncludeOnlyDownward)
{
    const fs::path root(VEMTRA_SOURCE_DIR);
    ASSERT_TRUE(fs::is_directory(root / "engine" / "core")) << root;
    std::string report;
    for (const std::string& violation : treeViolations(root))
        report += violation + "\n";
    EXPECT_TRUE(report.empty()) << report;
}

struct IncludeCase {
    const char* file;
    const char* line;
    bool allowed;
};

class IncludeRules : public testing::TestWithParam<IncludeCase> {};

TEST_P(IncludeRules, AreJudgedByLayer)
{
    const IncludeCase& c = GetParam();
    const auto found = includeViolations(c.file, std::string("// x\n") + c.line + "\n");
    EXPECT_EQ(found.empty(), c.allowed) << c.file << " with " << c.line
                                        << (found.empty() ? std::string() : "\n" + found.front());
}

INSTANTIATE_TEST_SUITE_P(
    Table, IncludeRules,
    testing::Values(
        // engine layers
        IncludeCase{"engine/fs/bc_fat32_format.h", "#include \"engine/core/BCIAnalyze.h\"", true},
        IncludeCase{"engine/fs/bc_fat32_format.h", "#include \"engine/carve/bc_analyze_buffer.h\"", false},
        IncludeCase{"engine/fs/bc_ntfs_del.h", "#include \"engine/BCRecovery.h\"", false},
        IncludeCase{"engine/core/BCFile.cpp", "#include \"engine/fs/bc_ntfs.h\"", false},
        IncludeCase{"engine/core/BCFile.cpp", "#include \"engine/carve/bc_beep.h\"", false},
        IncludeCase{"engine/core/BCDevice.cpp", "#include \"engine/fs/bc_ntfs.h\"", true},
        IncludeCase{"engine/core/BCDevice.cpp", "#include \"engine/carve/bc_beep.h\"", false},
        IncludeCase{"engine/core/BCDevice.h", "#include \"engine/fs/bc_ntfs.h\"", false},
        IncludeCase{"engine/carve/bc_beep.cpp", "#include \"engine/fs/bc_ntfs_format.h\"", true},
        IncludeCase{"engine/carve/bc_beep.cpp", "#include \"engine/BCDeviceEnum.h\"", false},
        IncludeCase{"engine/BCRecovery.cpp", "#include \"engine/carve/bc_beep.h\"", true},
        IncludeCase{"engine/BCRecovery.cpp", "#  include \"engine/core/BCFile.h\"", true},
        // libraries
        IncludeCase{"engine/core/BCFile.cpp", "#include \"platform/Files.h\"", true},
        IncludeCase{"engine/core/BCFile.cpp", "#include \"app/recovery/RecoveryTask.h\"", false},
        IncludeCase{"engine/core/BCFile.cpp", "#include <app/recovery/RecoveryTask.h>", false},
        IncludeCase{"engine/core/BCFile.cpp", "#include \"data_repair/CommonTypes.h\"", false},
        IncludeCase{"platform/Files.cpp", "#include \"engine/core/BCFile.h\"", false},
        IncludeCase{"platform/Files.cpp", "#include \"Files.h\"", true},
        IncludeCase{"recovery/TextContent.cpp", "#include \"platform/CodePage.h\"", true},
        IncludeCase{"recovery/TextContent.cpp", "#include \"sys_cleaning/CoreUtil.h\"", false},
        IncludeCase{"app/recovery/RecoveryTask.cpp", "#include \"engine/BCRecovery.h\"", true},
        IncludeCase{"app/recovery/RecoveryTask.cpp", "#include \"recovery/PreviewKinds.h\"", true},
        // the features and the application host
        IncludeCase{"app/cleanup/SystemCleanupController.cpp", "#include \"app/common/Translation.h\"", true},
        IncludeCase{"app/cleanup/SystemCleanupController.cpp", "#include \"app/host/LanguageController.h\"", false},
        IncludeCase{"app/recovery/scanstate/ScanStateFile.cpp", "#include \"app/host/LocalPath.h\"", false},
        IncludeCase{"app/repair/DataRepairRows.cpp", "#include \"app/host/LanguageController.h\"", false},
        IncludeCase{"app/host/main.cpp", "#include \"app/host/LanguageController.h\"", true},
        // written from the repository root
        IncludeCase{"engine/core/BCFile.cpp", "#include \"BCFile.h\"", false},
        IncludeCase{"engine/fs/bc_ntfs.cpp", "#include \"../core/BCDevice.h\"", false},
        IncludeCase{"app/recovery/RecoveryTask.cpp", "#include \"RecoveryTask.h\"", false},
        IncludeCase{"app/recovery/RecoveryTask.cpp", "#include <QString>", true}));

} // namespace

} // namespace
} // namespace include_direction_test
