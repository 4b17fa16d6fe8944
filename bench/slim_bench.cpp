// slim-bench: the slimming measurement and the installed-program enumeration
// timed from a shell; slim_bench.sh sets the figures beside find and du.
//   slim-bench walk PATH   -> "walk<TAB>bytes<TAB>incomplete<TAB>seconds"
//   slim-bench apps N      -> "apps<TAB>count<TAB>seconds" over N fresh hive entries

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "sys_cleaning/SoftwareUninstallFeature.h"
#include "sys_cleaning/SystemSlimmingFeature.h"

namespace {

// Times two operations of the cleaning features from the command line and prints each result as
// one tab-separated line. The walk command measures an existing path as it stands. The apps
// command first writes a throwaway hive of made-up programs, points the uninstall feature at it,
// and removes it after printing. Both read a steady clock, which changes to the system time do not
// disturb, and setup stays outside the timed span.
double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int Walk(const std::string& path)
{
    const auto start = std::chrono::steady_clock::now();
    const auto measurement = sys_cleaning::features::MeasureSlimLocation(path, nullptr);
    std::printf("walk\t%llu\t%d\t%.3f\n", static_cast<unsigned long long>(measurement.bytes),
                measurement.incomplete ? 1 : 0, SecondsSince(start));
    return 0;
}

// The hive file written in one go in the hive's line format: setting 2N
// values one by one would rewrite the file 2N times.
std::string Field(const std::string& bytes)
{
    std::string out = "=";
    char escape[4];
    // The unsigned type matters: as negative signed values, bytes from 0x80 up would pass the
    // first test and be escaped. Spaces and line ends must be escaped because they separate fields
    // and lines, and the percent sign because it starts an escape. A\B becomes =A%5CB.
    for (unsigned char c : bytes) {
        if (c <= 0x20 || c == 0x7F || c == '%' || c == '\\') {
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Value data goes in as two lowercase digits per byte after the equals sign, so Pr becomes =5072.
std::string Hex(const std::string& bytes)
{
    std::string out = "=";
    char pair[3];
    for (unsigned char c : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", c);
        out += pair;
    }
    return out;
}

// Writes a header, then one key line and two value lines per program: a count of 1000 gives 3001
// lines.
void WriteUninstallHive(const std::string& file, long count)
{
    std::string text = "vemtra-hive 1\n";
    for (long i = 0; i < count; ++i) {
        const std::string key =
            Field("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\app" + std::to_string(i));
        text += "k " + key + "\n";
        text += "v " + key + " " + Field("DisplayName") + " 1 " + Hex("Program " + std::to_string(i)) + "\n";
        text += "v " + key + " " + Field("UninstallString") + " 1 " +
                Hex("\"/opt/app" + std::to_string(i) + "/uninstall.exe\" /S") + "\n";
    }
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (!out)
        return;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
}

int Apps(long count)
{
    namespace fs = std::filesystem;
    // The process id keeps runs going on at the same time out of each other's folder.
    const fs::path folder = fs::temp_directory_path() / ("slim-bench-hive-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    WriteUninstallHive((folder / "HKLM.hive").string(), count);
    sys_cleaning::features::SoftwareUninstallSystem system;
    system.registryFolder = folder.string();
    // With both folder lists empty, the programs come from the generated hive, and the printed
    // count can be held against N.
    system.shortcutFolders.clear();
    system.programFolders.clear();
    const auto start = std::chrono::steady_clock::now();
    const auto apps = sys_cleaning::features::SoftwareUninstallFeature(system).Enumerate({true});
    std::printf("apps\t%zu\t%.3f\n", apps.size(), SecondsSince(start));
    std::error_code error;
    // The overload taking an error code does not throw when removal fails, so a leftover folder
    // does not spoil a result already printed.
    fs::remove_all(folder, error);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "walk")
        return Walk(argv[2]);
    // Text that is not a number reads as 0, which gives a hive with only its header line.
    if (argc == 3 && std::string(argv[1]) == "apps")
        return Apps(std::strtol(argv[2], nullptr, 10));
    std::fprintf(stderr, "usage: slim-bench walk PATH | slim-bench apps N\n");
    return 2;
}
