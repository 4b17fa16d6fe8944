#include "MappingResidency.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace vemtra::platform {

namespace {

// A look every few milliseconds lets a walk at memory speed touch some tens
// of megabytes past the bound before its pages are let go of.
constexpr auto kLookInterval = std::chrono::milliseconds(4);

// The file-backed part of the process's resident size (shared pages in
// /proc/self/statm: mapped files and shared memory); 0 when unreadable.
std::size_t FileResidentBytes(int statm)
{
    char text[128];
    const ssize_t length = ::pread(statm, text, sizeof text - 1, 0);
    if (length <= 0)
        return 0;
    text[length] = '\0';
    unsigned long long size = 0, resident = 0, shared = 0;
    if (std::sscanf(text, "%llu %llu %llu", &size, &resident, &shared) != 3)
        return 0;
    return std::size_t(shared) * std::size_t(::sysconf(_SC_PAGESIZE));
}

struct Watched {
    void* begin;
    std::size_t length;
};

// Never destroyed: a mapping may still be watched while the process exits.
class Watcher {
public:
    static Watcher& Instance()
    {
        static Watcher* watcher = new Watcher;
        return *watcher;
    }

    void add(const void* begin, std::size_t length)
    {
        std::unique_lock lock(mutex_);
        mappings_.push_back({const_cast<void*>(begin), length});
        if (!running_) {
            // A thread that saw the last mapping go may still be on its way out.
            if (thread_.joinable()) {
                lock.unlock();
                thread_.join();
                lock.lock();
            }
            if (!running_ && !mappings_.empty()) {
                running_ = true;
                thread_ = std::thread([this] { run(); });
            }
        }
    }

    void remove(const void* begin)
    {
        // Under the lock, so that the thread never lets go of pages of a
        // mapping that is unmapped, or of whatever is mapped there next.
        const std::lock_guard lock(mutex_);
        mappings_.erase(std::remove_if(mappings_.begin(), mappings_.end(),
                                       [begin](const Watched& watched) { return watched.begin == begin; }),
                        mappings_.end());
        if (mappings_.empty())
            wake_.notify_all();
    }

    void settle()
    {
        static const int statm = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
        const std::lock_guard lock(mutex_);
        if (mappings_.empty() || statm < 0 || FileResidentBytes(statm) <= MappingResidency::kBoundBytes)
            return;
        for (const Watched& watched : mappings_)
            ::madvise(watched.begin, watched.length, MADV_DONTNEED);
    }

private:
    void run()
    {
        const int statm = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
        std::unique_lock lock(mutex_);
        while (!mappings_.empty() && statm >= 0) {
            wake_.wait_for(lock, kLookInterval, [this] { return mappings_.empty(); });
            if (mappings_.empty() || FileResidentBytes(statm) <= MappingResidency::kBoundBytes)
                continue;
            for (const Watched& watched : mappings_)
                ::madvise(watched.begin, watched.length, MADV_DONTNEED);
        }
        running_ = false;
        lock.unlock();
        if (statm >= 0)
            ::close(statm);
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Watched> mappings_;
    bool running_ = false;
    std::thread thread_;
};

} // namespace

void MappingResidency::Watch(const void* begin, std::size_t length)
{
    if (length >= kWatchedBytes)
        Watcher::Instance().add(begin, length);
}

void MappingResidency::Settle()
{
    Watcher::Instance().settle();
}

void MappingResidency::Unwatch(const void* begin, std::size_t length)
{
    if (length >= kWatchedBytes)
        Watcher::Instance().remove(begin);
}

} // namespace vemtra::platform
