/*
 * Runs a small TCP server on loopback that answers a binary request protocol from disks held in
 * memory. One thread does the serving: serve() polls the sockets, acceptOn() takes connections,
 * pump() cuts the incoming bytes into requests, answer() builds the reply, the test's tweak may
 * alter it, and send() writes it out, in pieces if asked. m_mutex guards what the test's thread
 * shares with it: the disks, the tweak and the recorded requests. Numbers travel with the low byte
 * first.
 */
#include "FakeAgent.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Four 32-bit fields: magic, sequence number, opcode and total length, the header included.
constexpr size_t kHeader = 16;

// Returns a socket that is bound but not yet listening, or -1; the caller closes it.
int boundLoopbackSocket(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Lets a port be bound again while old connections on it are still in TIME_WAIT.
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Repeats until the bytes are out, as send may take just a part of them. Errors end it silently: a
// client that hung up is normal in these tests.
void sendAll(int fd, const char* data, size_t n)
{
    while (n) {
        // Without MSG_NOSIGNAL, writing to a connection the client has closed would raise SIGPIPE
        // and end the test program.
        const ssize_t sent = ::send(fd, data, n, MSG_NOSIGNAL);
        if (sent <= 0) {
            if (sent < 0 && errno == EINTR)
                continue;
            return;
        }
        data += sent;
        n -= size_t(sent);
    }
}

} // namespace

// Reads from the highest byte down, so 10 00 00 00 gives 16. Bytes past the end count as 0, so a
// short request yields zeros here instead of an invalid access.
uint32_t FakeAgent::Request::u32(size_t at) const
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | (at + i < raw.size() ? uint8_t(raw[at + i]) : 0);
    return v;
}

uint64_t FakeAgent::Request::u64(size_t at) const { return u32(at) | (uint64_t(u32(at + 4)) << 32); }

// Low byte first: 0x12345678 becomes 78 56 34 12.
std::string FakeAgent::le32(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = char((v >> (8 * i)) & 0xFF);
    return s;
}

std::string FakeAgent::le64(uint64_t v) { return le32(uint32_t(v)) + le32(uint32_t(v >> 32)); }

FakeAgent::FakeAgent(std::array<PortMode, 5> modes) : m_modes(modes)
{
    // The ports come before the thread, which reads m_listeners from its first round. It also
    // means that a failure here throws before there is a thread to join.
    reservePorts(modes);
    m_thread = std::thread([this] { serve(); });
}

FakeAgent::~FakeAgent()
{
    // The thread is stopped and joined before the sockets are closed, so it can't poll or read a
    // descriptor that is already gone.
    m_stop = true;
    m_thread.join();
    for (Connection& c : m_connections)
        ::close(c.fd);
    for (int fd : m_listeners)
        if (fd >= 0)
            ::close(fd);
}

// Ports the client will try are base + 100 .. base + 104; all five are bound
// here, so no other program answers on them during the test.
void FakeAgent::reservePorts(const std::array<PortMode, 5>& modes)
{
    std::mt19937 random(std::random_device{}());
    // The highest port, 32000 + 104 = 32104, and the base itself both fit the signed short that
    // m_base is set from.
    std::uniform_int_distribution<int> pick(20000, 32000);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int base = pick(random);
        bool ok = true;
        for (int i = 0; i < 5 && ok; ++i) {
            m_listeners[i] = boundLoopbackSocket(uint16_t(base + 100 + i));
            ok = m_listeners[i] >= 0;
            // A refusing port stays bound but doesn't listen, so the system turns connections away
            // while the port remains reserved.
            if (ok && modes[i] != PortMode::Refuse)
                ok = ::listen(m_listeners[i], 8) == 0;
        }
        if (ok) {
            m_base = short(base);
            return;
        }
        // One failure gives up the whole group, as the five ports must be consecutive. Resetting
        // to -1 keeps a later round from closing a number that was already given back.
        for (int& fd : m_listeners) {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
    }
    throw std::runtime_error("no free loopback ports for the fake agent");
}

void FakeAgent::addDisk(const std::string& path, Disk disk)
{
    std::lock_guard lock(m_mutex);
    m_disks[path] = std::move(disk);
}

// The tweak runs on the server thread with m_mutex held, so it must not wait for another thread
// that needs the same lock.
void FakeAgent::setTweak(std::function<void(const Request&, Reply&)> tweak)
{
    std::lock_guard lock(m_mutex);
    m_tweak = std::move(tweak);
}

// Returns a copy, so the caller can look through it while the server keeps recording.
std::vector<FakeAgent::Request> FakeAgent::requests()
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

// Connections that were accepted and hung up at once count too.
int FakeAgent::totalConnections() const
{
    int n = 0;
    for (const auto& a : m_accepted)
        n += a;
    return n;
}

void FakeAgent::serve()
{
    while (!m_stop) {
        // Rebuilt for each round, with listeners first and connections after them; `listening`
        // marks the border.
        std::vector<pollfd> fds;
        for (int i = 0; i < 5; ++i)
            if (m_modes[i] != PortMode::Refuse)
                fds.push_back({m_listeners[i], POLLIN, 0});
        const size_t listening = fds.size();
        for (const Connection& c : m_connections)
            fds.push_back({c.fd, POLLIN, 0});
        // The 20 ms limit bounds how long an idle server takes to notice m_stop. A failed poll
        // just starts another round.
        if (::poll(fds.data(), fds.size(), 20) <= 0)
            continue;
        for (size_t k = 0; k < listening; ++k)
            if (fds[k].revents & POLLIN)
                for (int i = 0; i < 5; ++i)
                    if (m_listeners[i] == fds[k].fd)
                        acceptOn(i);
        for (size_t k = listening; k < fds.size(); ++k) {
            // Hang-ups and errors count as well as data; they go to pump(), where recv reports the
            // end.
            if (!fds[k].revents)
                continue;
            // Looked up by descriptor, because erasing a closed connection shifts the positions of
            // those after it.
            for (size_t c = 0; c < m_connections.size(); ++c) {
                if (m_connections[c].fd != fds[k].fd)
                    continue;
                if (!pump(m_connections[c])) {
                    ::close(m_connections[c].fd);
                    m_connections.erase(m_connections.begin() + long(c));
                }
                break;
            }
        }
    }
}

void FakeAgent::acceptOn(int index)
{
    const int fd = ::accept4(m_listeners[index], nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    // Counted before the mode is looked at, so the test can see that the client did reach a port
    // that hangs up.
    ++m_accepted[index];
    if (m_modes[index] == PortMode::HangUp) {
        ::close(fd);
        return;
    }
    m_connections.push_back({fd, {}});
}

// Reads what arrived and answers every complete request; false when the
// connection is to be closed.
bool FakeAgent::pump(Connection& c)
{
    char chunk[4096];
    const ssize_t got = ::recv(c.fd, chunk, sizeof chunk, 0);
    // 0 means the client closed its side. An interrupted call keeps the connection for the next
    // round.
    if (got <= 0)
        return got < 0 && errno == EINTR;
    c.input.append(chunk, size_t(got));
    while (c.input.size() >= kHeader) {
        Request request;
        request.raw = c.input.substr(0, kHeader);
        const uint32_t length = request.u32(12);
        // A length below the header size can't be a whole request, and 0 would remove nothing from
        // the input and loop forever.
        if (length < kHeader)
            return false;
        // The rest is still on its way: with a length of 24 and 20 bytes here, the 20 stay in
        // c.input until the next call.
        if (c.input.size() < length)
            break;
        request.raw = c.input.substr(0, length);
        c.input.erase(0, length);
        request.seq = request.u32(4);
        request.opcode = request.u32(8);
        Reply reply;
        {
            // Recording, answering and tweaking share one lock, so a test that sees a request also
            // sees its effects on the disks.
            std::lock_guard lock(m_mutex);
            m_requests.push_back(request);
            reply = answer(request);
            if (m_tweak)
                m_tweak(request, reply);
        }
        // Sent after the lock is released, so pauses between pieces don't hold up the test's own
        // calls. A silent reply still leaves the request recorded and carried out.
        if (!reply.silent)
            send(c.fd, reply);
    }
    return true;
}

FakeAgent::Reply FakeAgent::answer(const Request& request)
{
    Reply reply;
    reply.seq = request.seq;
    reply.opcode = request.opcode;
    // Maps a handle to its disk and open state, or to two nulls for an unknown handle, which the
    // cases below answer with empty data or 0.
    auto diskOf = [this](int32_t handle) -> std::pair<Disk*, OpenFile*> {
        const auto open = m_open.find(handle);
        if (open == m_open.end())
            return {nullptr, nullptr};
        return {&m_disks[open->second.path], &open->second};
    };
    // Cuts the read at the disk's end: 512 bytes asked at 900 of a 1000-byte disk give 100. A
    // negative count or a start past the end gives nothing.
    auto readFrom = [](const Disk& disk, uint64_t at, int32_t count) {
        if (count < 0 || at >= disk.content.size())
            return std::string();
        return disk.content.substr(size_t(at), size_t(count));
    };
    switch (request.opcode) {
    case 0: { // open
        // The sent length counts a closing zero, which is dropped here.
        const std::string path = request.raw.substr(24, request.u32(20) - 1);
        // An unknown path is answered with -1 and uses up no handle.
        int32_t handle = -1;
        if (m_disks.count(path)) {
            handle = m_nextHandle++;
            m_open[handle] = {path, 0};
        }
        reply.body = le32(uint32_t(handle));
        break;
    }
    case 1: { // read at the current position
        auto [disk, file] = diskOf(int32_t(request.u32(16)));
        const std::string data = disk ? readFrom(*disk, file->position, int32_t(request.u32(20))) : std::string();
        // Moves on by what was really read, so a read at the end leaves the position where it is.
        if (file)
            file->position += data.size();
        reply.body = std::string(4, '\0') + le32(uint32_t(data.size())) + data;
        break;
    }
    // Leaves the handle's position alone, unlike the read above.
    case 2: { // read at an offset
        auto [disk, file] = diskOf(int32_t(request.u32(16)));
        const std::string data = disk ? readFrom(*disk, request.u64(24), int32_t(request.u32(32))) : std::string();
        reply.body = std::string(16, '\0') + le32(uint32_t(data.size())) + data;
        break;
    }
    case 3: { // seek
        // The position is stored unchecked; one past the end makes later reads return nothing.
        if (auto [disk, file] = diskOf(int32_t(request.u32(16))); file)
            file->position = request.u64(24);
        break;
    }
    case 4: { // tell
        auto [disk, file] = diskOf(int32_t(request.u32(16)));
        reply.body = std::string(8, '\0') + le64(file ? file->position : 0);
        break;
    }
    case 5: // close
        m_open.erase(int32_t(request.u32(16)));
        break;
    // These share one reply layout, eight zero bytes and a 64-bit value: 9 gives the content's
    // size, 10 the sector size, 11 the volume size.
    case 9:
    case 10:
    case 11: {
        auto [disk, file] = diskOf(int32_t(request.u32(16)));
        uint64_t value = 0;
        if (disk)
            value = request.opcode == 9 ? disk->content.size()
                  : request.opcode == 10 ? disk->sectorSize
                                         : disk->volumeSize;
        reply.body = std::string(8, '\0') + le64(value);
        break;
    }
    // Both look the disk up by path, so it need not be open: 13 answers with the CD-ROM flag, 12
    // with the display name.
    case 12:
    case 13: {
        const std::string path = request.raw.substr(20, request.u32(16) - 1);
        const auto found = m_disks.find(path);
        if (request.opcode == 13) {
            reply.body = le32(found != m_disks.end() && found->second.cdrom ? 1 : 0);
        } else {
            const std::string name = found != m_disks.end() ? found->second.showName : std::string();
            reply.body = le32(uint32_t(name.size())) + name;
        }
        break;
    }
    case 17: {
        std::string path;
        const uint32_t chars = request.u32(16) - 1;
        // The path arrives in 16-bit units and just the low byte of each is kept, so it matches
        // disks with plain ASCII paths.
        for (uint32_t i = 0; i < chars; ++i)
            path.push_back(char(request.raw[20 + 2 * i]));
        const auto found = m_disks.find(path);
        const std::u16string name = found != m_disks.end() ? found->second.wideShowName : std::u16string();
        // Counts 16-bit units, not bytes: a name of 3 units is announced as 3 and followed by 6
        // bytes.
        reply.body = le32(uint32_t(name.size()));
        for (char16_t c : name)
            reply.body += std::string{char(c & 0xFF), char(c >> 8)};
        break;
    }
    // The body stays empty, but a reply of just the 16-byte header still goes out.
    default: // hello, bye, stop
        break;
    }
    return reply;
}

void FakeAgent::send(int fd, const Reply& reply)
{
    // A length set by the test replaces the true one in the header alone; the body is sent as it
    // is, so the two can be made to disagree.
    const uint32_t length = reply.length >= 0 ? uint32_t(reply.length) : uint32_t(kHeader + reply.body.size());
    const std::string bytes = le32(reply.magic) + le32(reply.seq) + le32(reply.opcode) + le32(length) + reply.body;
    size_t from = 0;
    // Cuts are offsets into the whole message, header included, and are expected in rising order;
    // those at 0, out of order or past the end are skipped. A 36-byte reply with cuts 4 and 16
    // goes out as 4, 12 and 20 bytes, with a pause after the first two.
    for (size_t cut : reply.cuts) {
        if (cut <= from || cut >= bytes.size())
            continue;
        sendAll(fd, bytes.data() + from, cut - from);
        from = cut;
        std::this_thread::sleep_for(std::chrono::milliseconds(reply.pauseMs));
    }
    sendAll(fd, bytes.data() + from, bytes.size() - from);
}
