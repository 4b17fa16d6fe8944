#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// What removing entries gives back to the file system, as du -B1 tells it:
// the blocks allocated to them (a sparse file's few, a folder's own),
// counting a file of several names once. Taken before the removal, this is
// what a clean of those entries frees when no name of their files lies
// elsewhere.
namespace vemtra_test {

inline uint64_t DuAllocatedBytes(const std::vector<std::string>& paths)
{
    if (paths.empty())
        return 0;
    std::string command = "du -B1 -s -c --";
    for (const std::string& path : paths) {
        command += " '";
        for (char c : path)
            command += c == '\'' ? std::string("'\\''") : std::string(1, c);
        command += "'";
    }
    command += " 2>/dev/null | tail -n 1";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        ::pclose(pipe);
    }
    return out.empty() ? 0 : std::stoull(out);
}

inline uint64_t DuAllocatedBytes(const std::string& path)
{
    return DuAllocatedBytes(std::vector<std::string>{path});
}

// The blocks of one name's entry (its link not followed), read with stat:
// what its removal gives back while it is the file's only name.
inline uint64_t StatAllocatedBytes(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_blocks) * 512u : 0;
}

// Another process holding a file open until it is let go: the file's
// blocks stay allocated after its last name goes, until then.
class FileHolder {
public:
    explicit FileHolder(const std::string& path)
    {
        int ready[2];
        int release[2];
        if (::pipe(ready) != 0)
            return;
        if (::pipe(release) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            const int fd = ::open(path.c_str(), O_RDONLY);
            char byte = fd >= 0 ? 'y' : 'n';
            (void)!::write(ready[1], &byte, 1);
            (void)!::read(release[0], &byte, 1); // until the other end closes
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char byte = 'n';
        holding = pid_ > 0 && ::read(ready[0], &byte, 1) == 1 && byte == 'y';
        ::close(ready[0]);
    }
    ~FileHolder() { LetGo(); }
    FileHolder(const FileHolder&) = delete;
    FileHolder& operator=(const FileHolder&) = delete;

    // Returns once the holder has ended, and with it its hold on the file.
    void LetGo()
    {
        if (release_ >= 0)
            ::close(release_);
        release_ = -1;
        if (pid_ > 0)
            ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    bool holding = false;

private:
    pid_t pid_ = -1;
    int release_ = -1;
};

} // namespace vemtra_test

