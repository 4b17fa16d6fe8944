// Loaded into engine-scan by the tests that stop a save at a chosen step
// (LD_PRELOAD): it raises SIGINT in the process right before the step, so the
// stop lands exactly there whatever the machine's speed, and reaches the
// program's own handler as a stop from the keyboard would.
//
// VEMTRA_STOP_BEFORE="part:K"    before the K-th temporary file of a found
//                                file is created,
//                    "write:K"   before the K-th write into such a file,
//                    "publish:K" before the K-th such file takes its name.
// Each step is counted only while no stop has been raised.

#include <atomic>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace {

enum Step { Part, Write, Publish, None };

struct Plan {
    Step step = None;
    long at = 0;
};

Plan readPlan()
{
    Plan plan;
    const char* text = std::getenv("VEMTRA_STOP_BEFORE");
    if (!text)
        return plan;
    const char* colon = std::strchr(text, ':');
    if (!colon)
        return plan;
    const std::string step(text, colon);
    plan.at = std::atol(colon + 1);
    plan.step = step == "part" ? Part : step == "write" ? Write : step == "publish" ? Publish : None;
    return plan;
}

const Plan& plan()
{
    static const Plan kPlan = readPlan();
    return kPlan;
}

std::atomic<long> g_seen{0};
std::atomic<bool> g_raised{false};

// The saver's temporary files: "vemtra-<hex>.part" in the target folder.
bool isPartPath(const char* path)
{
    if (!path)
        return false;
    const char* name = std::strrchr(path, '/');
    name = name ? name + 1 : path;
    const size_t length = std::strlen(name);
    return std::strncmp(name, "vemtra-", 7) == 0 && length > 5 && std::strcmp(name + length - 5, ".part") == 0;
}

bool isPartDescriptor(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    if (length <= 0)
        return false;
    target[length] = '\0';
    return isPartPath(target);
}

void before(Step step)
{
    if (plan().step != step || g_raised.load())
        return;
    if (g_seen.fetch_add(1) + 1 == plan().at) {
        g_raised.store(true);
        std::raise(SIGINT);
    }
}

template <typename Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

int open64(const char* path, int flags, ...)
{
    static const auto real = next<int (*)(const char*, int, ...)>("open64");
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = mode_t(va_arg(arguments, int));
        va_end(arguments);
    }
    if ((flags & O_CREAT) && isPartPath(path))
        before(Part);
    return real(path, flags, mode);
}

ssize_t write(int fd, const void* buffer, size_t count)
{
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    if (plan().step == Write && isPartDescriptor(fd))
        before(Write);
    return real(fd, buffer, count);
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags)
{
    static const auto real = next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    if (isPartPath(from))
        before(Publish);
    return real(fromFolder, from, toFolder, to, flags);
}

} // extern "C"
