/*
 * Wraps non-blocking IPv4 stream sockets so that waiting happens in poll() with a time limit. A
 * connection is made with tcpOpen, tcpStartConnect, then tcpWaitWritable while it is in progress,
 * and tcpConnected to learn how it ended. tcpSend and tcpReceive try the transfer first and wait
 * only when the socket is not ready.
 */
#include "TcpSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vemtra::platform {

namespace {

// poll() restarted after signals without stretching the overall wait.
int waitFor(int fd, short events, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    // Fixed once, so a signal does not restart the time: a 500 ms wait interrupted after 200 ms
    // polls again for about 300.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, left > 0 ? int(left) : 0);
        // An error or hang-up counts as ready, so that the caller's next socket call fetches the
        // actual result.
        if (r > 0)
            return (p.revents & (events | POLLERR | POLLHUP)) ? 1 : -1;
        if (r == 0)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

} // namespace

bool parseIPv4(const std::string& text, uint32_t& address)
{
    in_addr parsed{};
    if (::inet_pton(AF_INET, text.c_str(), &parsed) != 1)
        return false;
    address = parsed.s_addr;
    return true;
}

int tcpOpen() { return ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); }

int tcpStartConnect(int fd, uint32_t address, uint16_t port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = address;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0)
        return 0;
    // An interrupted connect goes on in the background, just as one in progress does.
    return (errno == EINPROGRESS || errno == EINTR) ? 1 : -1;
}

int tcpWaitWritable(int fd, int timeoutMs) { return waitFor(fd, POLLOUT, timeoutMs); }

bool tcpConnected(int fd)
{
    int error = 0;
    socklen_t size = sizeof error;
    // Writability alone does not mean success; SO_ERROR holds the result of the attempt.
    // getpeername then fails if there is still no peer.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
        return false;
    sockaddr_in peer{};
    socklen_t peerSize = sizeof peer;
    return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) == 0;
}

long long tcpSend(int fd, const void* data, size_t length, int timeoutMs)
{
    for (;;) {
        // Without MSG_NOSIGNAL a closed connection would raise SIGPIPE, which ends the process by
        // default. Fewer bytes than length may be sent; the caller has to send the rest.
        const ssize_t sent = ::send(fd, data, length, MSG_NOSIGNAL);
        if (sent >= 0)
            return sent > 0 ? (long long)sent : -1;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        if (waitFor(fd, POLLOUT, timeoutMs) != 1)
            return -1;
    }
}

long long tcpReceive(int fd, void* buffer, size_t length, int timeoutMs)
{
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, length, 0);
        if (got >= 0)
            return got;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        if (waitFor(fd, POLLIN, timeoutMs) != 1)
            return -1;
    }
}

void tcpClose(int fd)
{
    // Lets the -1 of a failed tcpOpen be passed in.
    if (fd < 0)
        return;
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

} // namespace vemtra::platform
