#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vemtra::platform {

// The few TCP calls the remote disk agent client needs. Sockets stay
// non-blocking for their whole life and every wait carries a time-out, so a
// peer that stops answering can never hold the caller.

// Strict dotted-decimal IPv4 ("192.168.1.20"), no name lookup; the address
// comes back in network byte order.
bool parseIPv4(const std::string& text, uint32_t& address);

// A non-blocking stream socket; -1 on failure.
int tcpOpen();

// Starts a connection: 0 connected at once, 1 still in progress, -1 failed.
int tcpStartConnect(int fd, uint32_t address, uint16_t port);

// Waits until the socket can be written (for a pending connect: until the
// attempt has ended, well or badly): 1 ready, 0 timed out, -1 error.
int tcpWaitWritable(int fd, int timeoutMs);

// Whether a finished connection attempt actually connected.
bool tcpConnected(int fd);

// One transfer once the socket is ready: the bytes moved (> 0); for a receive
// 0 when the peer has closed; -1 on an error or when timeoutMs pass first.
long long tcpSend(int fd, const void* data, size_t length, int timeoutMs);
long long tcpReceive(int fd, void* buffer, size_t length, int timeoutMs);

// Shuts the connection down both ways and closes the socket.
void tcpClose(int fd);

} // namespace vemtra::platform
