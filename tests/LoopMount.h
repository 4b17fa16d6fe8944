#pragma once

// A copy of an image attached to a loop device with its file system mounted
// read-write through FUSE (this kernel may lack exFAT), as a user who
// mounted a card image to look at it has it; and what The Sleuth Kit reads of
// the image's deleted files, to tell whether anything wrote over them.

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "tests/Patience.h"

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

// Waits, up to the tests' ceiling, until `node` is the block device that
// partition `number` of loop device `device` is: the kernel may be told the
// table only by partx (a kernel that did not read it itself), and a node left
// over from an earlier holder of the same loop number may name another
// partition (a /dev that no devtmpfs keeps).
inline bool waitForPartitionNode(const std::string& device, int number, const std::string& node)
{
    const std::string name = std::filesystem::path(device).filename().string();
    const std::string sys = "/sys/class/block/" + name + "p" + std::to_string(number) + "/dev";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    bool told = false;
    for (;;) {
        std::string numbers;
        std::ifstream(sys) >> numbers;
        struct stat st{};
        if (!numbers.empty() && ::stat(node.c_str(), &st) == 0 && S_ISBLK(st.st_mode) &&
            numbers == std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)))
            return true;
        if (numbers.empty() && !told) {
            shellOutput("partx -a " + shellQuoted(device) + " 2>/dev/null");
            told = true;
        }
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Waits, up to the tests' ceiling, until nothing holds the block device
// `node` exclusively: no mount of it and no FUSE server still writing what it
// kept back. A FUSE server lets go only once the last mount of its file
// system is gone, and a mount namespace made meanwhile by any other process
// (unshare -m) holds a copy of the mount after our own umount.
inline bool waitUntilReleased(const std::string& node)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    for (;;) {
        const int fd = ::open(node.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        if (errno != EBUSY || std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// A shell command that runs `script` in a mount namespace of its own, where
// the mounts it makes exist for no other process and are gone, their FUSE
// servers finished, once its umount returns; the plain command where no
// namespace may be made.
inline std::string inPrivateMounts(const std::string& script)
{
    static const bool allowed = [] {
        bool ok = false;
        shellOutput("unshare -m --propagation private true 2>/dev/null", &ok);
        return ok;
    }();
    return allowed ? "unshare -m --propagation private sh -c " + shellQuoted(script) : "sh -c " + shellQuoted(script);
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
        if (partition && !waitForPartitionNode(device, partition, volume)) {
            error = "no node of partition " + std::to_string(partition) + " of " + device;
            return;
        }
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
        // device list's probe) can keep it busy for a moment. The image is
        // whole only once the FUSE server has written what it kept back and
        // let go of the device.
        if (mounted) {
            shellOutput("for i in $(seq 50); do umount " + shellQuoted(m_mountPoint.string()) +
                        " 2>/dev/null && exit 0; sleep 0.1; done; umount -l " + shellQuoted(m_mountPoint.string()));
            waitUntilReleased(volume);
        }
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
