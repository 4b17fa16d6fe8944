#include "PrivateScratchFolder.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "LinuxDirent64.h"

namespace vemtra::platform {

namespace {

constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kSignalCount = int(std::size(kEndSignals));
// A file made while a pass listed the folder keeps it from going; the next
// pass lists it again.
constexpr int kRemovalPasses = 8;

static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler reads the flags without locks");

// Written only while the signals are blocked on the writing thread and the
// folder is not armed; the handler reads them when it is.
char g_path[PATH_MAX];
std::atomic<bool> g_claimed{false};
std::atomic<bool> g_armed{false};
struct sigaction g_previous[kSignalCount];
bool g_installed[kSignalCount];

// Only system calls, so that the signal handler may call it: the entries of
// the open folder fd are removed, folders among them emptied down to depth.
void EmptyOpenFolder(int fd, int depth)
{
    alignas(8) char buffer[4096];
    while (true) {
        const ssize_t read = ::getdents64(fd, buffer, sizeof buffer);
        if (read <= 0)
            return;
        for (ssize_t offset = 0; offset < read;) {
            const auto* record = reinterpret_cast<const LinuxDirent64*>(buffer + offset);
            offset += record->recordLength;
            const char* name = record->name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                continue;
            if (::unlinkat(fd, name, 0) == 0 || errno != EISDIR || depth == 0)
                continue;
            const int folder = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (folder < 0)
                continue;
            EmptyOpenFolder(folder, depth - 1);
            ::close(folder);
            ::unlinkat(fd, name, AT_REMOVEDIR);
        }
    }
}

void RemoveFolder(const char* path)
{
    for (int pass = 0; pass < kRemovalPasses; ++pass) {
        const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return;
        EmptyOpenFolder(fd, 2);
        ::close(fd);
        if (::rmdir(path) == 0 || errno != ENOTEMPTY)
            return;
    }
}

// Our handler stands only where the default action would end the process:
// once the folder is gone, that default ends it. The signal raised again is
// delivered when this handler returns.
extern "C" void OnEndSignal(int number)
{
    if (g_armed.load())
        RemoveFolder(g_path);
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    ::sigaction(number, &defaults, nullptr);
    ::raise(number);
}

sigset_t EndSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int number : kEndSignals)
        sigaddset(&set, number);
    return set;
}

// The end signals held back on this thread for as long as it lives.
class EndSignalsHeld {
public:
    EndSignalsHeld()
    {
        const sigset_t set = EndSignalSet();
        ::pthread_sigmask(SIG_BLOCK, &set, &m_before);
    }
    ~EndSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &m_before, nullptr); }
    EndSignalsHeld(const EndSignalsHeld&) = delete;
    EndSignalsHeld& operator=(const EndSignalsHeld&) = delete;

private:
    sigset_t m_before;
};

void InstallHandlers()
{
    for (int i = 0; i < kSignalCount; ++i) {
        g_installed[i] = false;
        if (::sigaction(kEndSignals[i], nullptr, &g_previous[i]) != 0 ||
            (g_previous[i].sa_flags & SA_SIGINFO) || g_previous[i].sa_handler != SIG_DFL)
            continue;
        struct sigaction action {};
        action.sa_handler = OnEndSignal;
        sigemptyset(&action.sa_mask);
        g_installed[i] = ::sigaction(kEndSignals[i], &action, nullptr) == 0;
    }
}

void RestoreHandlers()
{
    for (int i = 0; i < kSignalCount; ++i)
        if (g_installed[i])
            ::sigaction(kEndSignals[i], &g_previous[i], nullptr);
}

} // namespace

PrivateScratchFolder::PrivateScratchFolder(const std::string& prefix)
{
    if (g_claimed.exchange(true)) {
        m_error = EBUSY;
        return;
    }
    std::error_code ec;
    const std::string pattern = (std::filesystem::temp_directory_path(ec) / (prefix + "-XXXXXX")).string();
    if (ec || pattern.size() >= sizeof g_path) {
        m_error = ec ? ec.value() : ENAMETOOLONG;
        g_claimed = false;
        return;
    }
    const EndSignalsHeld held;
    std::memcpy(g_path, pattern.c_str(), pattern.size() + 1);
    // mkdtemp makes the folder for its owner only (0700).
    if (!::mkdtemp(g_path)) {
        m_error = errno;
        g_claimed = false;
        return;
    }
    m_path = g_path;
    InstallHandlers();
    g_armed = true;
}

PrivateScratchFolder::~PrivateScratchFolder()
{
    if (m_path.empty())
        return;
    RemoveFolder(m_path.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored); // what lay deeper than the handler's removal goes
    const EndSignalsHeld held;
    g_armed = false;
    RestoreHandlers();
    g_claimed = false;
}

} // namespace vemtra::platform
