#pragma once

// A copy of an image attached to a loop device with its file system mounted
// read-write through FUSE (this kernel may lack exFAT), as a user who
// mounted a card image to look at it has it; and what The Sleuth Kit reads of
// the image's deleted files, to tell whether anything wrote over them.

#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <string>

namespace vemtra_test {

// Runs a shell command; its standard output, or nothing when it failed.
inline std::string shellOutput(const std::string& command, bool* ok = nullptr)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe) {
        std::array<char, 4096> buffer{};
        size_t n = 0;
        while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
            out.append(buffer.data(), n);
    }
    const bool succeeded = pipe && ::pclose(pipe) == 0;
    if (ok)
        *ok = succeeded;
    return succeeded ? out : std::string();
}

inline std::string shellQuoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

class LoopMount {
public:
    // `partition` 0 mounts the whole device, N its N-th partition (attached with -P).
    LoopMount(const std::filesystem::path& image, const std::filesystem::path& mountPoint, int partition = 0)
        : m_mountPoint(mountPoint)
    {
        if (!std::filesystem::exists("/dev/loop-control")) {
            skipReason = "no loop devices here (/dev/loop-control is missing): the test needs them";
            return;
        }
        bool attached = false;
        device = shellOutput("losetup --find --show " + std::string(partition ? "-P " : "") + shellQuoted(image.string()) +
                                 " 2>/dev/null",
                             &attached);
        while (!device.empty() && device.back() == '\n')
            device.pop_back();
        if (!attached || device.rfind("/dev/loop", 0) != 0) {
            skipReason = "loop devices cannot be attached here (needs root)";
            device.clear();
            return;
        }
        volume = partition ? device + "p" + std::to_string(partition) : device;
        // udev may take a moment to make the partition's node; a kernel that
        // does not read the table itself is told the partitions.
        shellOutput("udevadm settle 2>/dev/null; [ -b " + shellQuoted(volume) + " ] || partx -a " +
                    shellQuoted(device) + " 2>/dev/null; for i in $(seq 50); do [ -b " + shellQuoted(volume) +
                    " ] && break; sleep 0.1; done");
        std::filesystem::create_directories(mountPoint);
        bool mountedNow = false;
        const std::string log = shellOutput("mount.exfat-fuse " + shellQuoted(volume) + " " + shellQuoted(mountPoint.string()) +
                                                " 2>&1 || ntfs-3g " + shellQuoted(volume) + " " +
                                                shellQuoted(mountPoint.string()) + " 2>&1",
                                            &mountedNow);
        mounted = mountedNow;
        if (!mounted)
            error = "cannot mount " + volume + " (exfat-fuse or ntfs-3g): " + log;
    }
    ~LoopMount() { detach(); }
    LoopMount(const LoopMount&) = delete;
    LoopMount& operator=(const LoopMount&) = delete;

    void detach()
    {
        // Another program looking at the new volume (a desktop's or a
        // device list's probe) can keep it busy for a moment.
        if (mounted)
            shellOutput("for i in $(seq 50); do umount " + shellQuoted(m_mountPoint.string()) +
                        " 2>/dev/null && exit 0; sleep 0.1; done; umount -l " + shellQuoted(m_mountPoint.string()));
        mounted = false;
        if (!device.empty())
            shellOutput("losetup -d " + shellQuoted(device));
        device.clear();
    }

    std::string skipReason; // set when the machine has no loop devices
    std::string error;      // set when the file system could not be mounted
    std::string device;
    std::string volume;
    bool mounted = false;

private:
    std::filesystem::path m_mountPoint;
};

// The SHA-256 of every deleted file The Sleuth Kit reads in the file system
// at `offsetSectors`, by its metadata address.
inline std::map<std::string, std::string> deletedFileHashes(const std::filesystem::path& image, long offsetSectors)
{
    const std::string where = " -o " + std::to_string(offsetSectors) + " " + shellQuoted(image.string());
    std::map<std::string, std::string> hashes;
    const std::string listing = shellOutput("fls -r -d -p" + where);
    static const std::regex kEntry(R"(^r/r \* ([0-9]+)(?:-[0-9-]+)?:\t(.*)$)");
    size_t start = 0;
    while (start < listing.size()) {
        const size_t end = listing.find('\n', start);
        const std::string line = listing.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? listing.size() : end + 1;
        std::smatch match;
        if (!std::regex_match(line, match, kEntry))
            continue;
        const std::string sum = shellOutput("icat" + where + " " + match[1].str() + " | sha256sum");
        hashes[match[2].str()] = sum.substr(0, 64);
    }
    return hashes;
}

} // namespace vemtra_test
