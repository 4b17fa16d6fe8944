/*
 * Talks to a disk agent over one TCP connection, one request and one reply at a time. A request
 * method takes the client's lock, builds a Request, hands it to SendData and picks its answer out
 * of m_reply before the lock is let go, since the next exchange overwrites that buffer. The lock
 * is taken again at deeper levels (InitNet, Init, headerOnly, SendData), so it has to admit nested
 * locking by the thread that holds it. An exchange that breaks off closes the socket, and later
 * requests fail until InitNet or Init connects again.
 */
#include "engine/core/BCNet.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/core/BCSmallFunction.h"
#include "engine/core/BCString.h"
#include "platform/TcpSocket.h"

namespace pf = vemtra::platform;

namespace {

constexpr uint32_t kMagic = 0xF2183789;
// Four little-endian words: magic at 0, sequence number at 4, opcode at 8 and, at 12, the length
// of the whole message with these 16 bytes counted in.
constexpr int kHeaderSize = 16;
constexpr int kMaxRequest = 1024;
constexpr uint64_t kInitialReplyCapacity = 0x1400000; // 20 MiB
constexpr uint64_t kReplyGrowth = 0x100000;           // 1 MiB
constexpr int kConnectWaitMs = 100;
constexpr int kPortCount = 5;
constexpr uint16_t kPortOffset = 100;
constexpr int kDefaultTimeoutMs = 5000;
// A long reply earns time beyond the exchange limit at this floor rate, about
// 1 MiB/s: a 64 MiB read gets a minute more, a peer trickling bytes is cut off.
constexpr uint64_t kReplyBytesPerExtraMs = 1024;
constexpr uint64_t kMaxSectorSize = 65536;
const char16_t* const kLoopback = u"127.0.0.1";
constexpr short kDefaultPort = 10000;

// These values go over the wire at offset 8 of the header. 9 to 11 are taken by OPType, which
// sizeQuery sends through the same field, so a new opcode must avoid them.
enum Opcode : uint32_t {
    OpOpen = 0,
    OpRead = 1,
    OpReadAt = 2,
    OpSeek = 3,
    OpTell = 4,
    OpClose = 5,
    OpShowName = 12,
    OpIsCDRom = 13,
    OpHello = 14,
    OpBye = 15,
    OpStop = 16,
    OpShowNameWide = 17,
};

BCOPClent* g_BCOPClent = nullptr;
std::atomic<int> g_exchangeTimeoutMs{kDefaultTimeoutMs};
std::atomic<bool> g_tarnexLinked{false};

// File objects keep a pointer to the client, so the object itself is never
// freed; at exit only its connection is closed.
struct CloseClientAtExit {
    ~CloseClientAtExit()
    {
        if (g_BCOPClent)
            g_BCOPClent->UnInit();
    }
} g_closeClientAtExit;

struct PacketID {
    static uint32_t GetPacketID()
    {
        static std::atomic<uint32_t> sPacketID{1};
        return ++sPacketID;
    }
};

class Locked {
public:
    explicit Locked(BCCriticalSection& lock) : m_lock(lock) { m_lock.Lock(); }
    ~Locked() { m_lock.Unlock(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    BCCriticalSection& m_lock;
};

// A request in wire form; built under the client's lock, since it draws the
// next sequence number.
class Request {
public:
    // length is the total with the header included. It is not compared with kMaxRequest here, so a
    // method that sends text has to check its size before it constructs a request.
    Request(uint32_t opcode, int length) : m_length(length)
    {
        put32(0, kMagic);
        put32(4, PacketID::GetPacketID());
        put32(8, opcode);
        put32(12, uint32_t(length));
    }
    void put16(int at, uint16_t v)
    {
        m_bytes[at] = char(v & 0xFF);
        m_bytes[at + 1] = char(v >> 8);
    }
    void put32(int at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            m_bytes[at + i] = char((v >> (8 * i)) & 0xFF);
    }
    void put64(int at, uint64_t v)
    {
        put32(at, uint32_t(v));
        put32(at + 4, uint32_t(v >> 32));
    }
    void putBytes(int at, const void* data, size_t n) { std::memcpy(m_bytes + at, data, n); }
    char* bytes() { return m_bytes; }
    int length() const { return m_length; }

private:
    // Zeroed because the methods leave gaps and write no terminators: the zero after a text and
    // the unused words are sent straight from here.
    char m_bytes[kMaxRequest] = {};
    int m_length;
};

size_t boundedLength(const char* text, size_t limit)
{
    size_t n = 0;
    while (n < limit && text[n])
        ++n;
    return n;
}

size_t boundedLength(const char16_t* text, size_t limit)
{
    size_t n = 0;
    while (n < limit && text[n])
        ++n;
    return n;
}

bool isSaneSectorSize(unsigned long long size)
{
    // Clearing the lowest set bit leaves zero only for a power of two: 512 & 511 is 0, 513 & 512
    // is 512. Zero would pass that test too, so it is excluded on its own.
    return size != 0 && size <= kMaxSectorSize && (size & (size - 1)) == 0;
}

} // namespace

// ---- BCData

BCData::~BCData() { std::free(m_data); }

// Reports nothing: with n above kMaxSize or no memory, size and capacity stay as they were, so a
// caller that needs the room checks capacity() afterwards. Shrinking keeps the memory, which makes
// resize(0) a cheap way to empty the buffer.
void BCData::resize(uint64_t n)
{
    if (n > kMaxSize)
        return;
    if (n <= m_capacity) {
        m_size = n;
        if (m_cursor > n)
            m_cursor = n;
        return;
    }
    char* fresh = static_cast<char*>(std::malloc(size_t(n)));
    if (!fresh)
        return;
    if (m_data) {
        std::memcpy(fresh, m_data, size_t(m_size));
        std::free(m_data);
    } else {
        m_cursor = 0;
    }
    m_data = fresh;
    m_size = n;
    m_capacity = n;
}

// Moving the cursor beyond the size also counts the bytes up to it into the size, which is how
// receiveUpTo books what it has received; moving it back leaves the size alone. A target beyond
// the capacity parks the cursor at the end without touching the size.
uint64_t BCData::seek(uint64_t n)
{
    const uint64_t previous = m_cursor;
    if (n <= m_capacity) {
        m_cursor = n;
        if (m_size < n)
            m_size = n;
    } else {
        m_cursor = m_capacity;
    }
    return previous;
}

char* BCData::current() { return (!m_data || m_cursor > m_size) ? nullptr : m_data + m_cursor; }

uint64_t BCData::last() const { return m_cursor >= m_capacity ? 0 : m_capacity - m_cursor; }

// ---- connection

bool BCOPClent::InitNet(const char16_t* host, short port)
{
    // The object stays and only its connection is replaced: remote file
    // objects hold a pointer to it (their agent handles go stale all the same).
    if (!g_BCOPClent)
        g_BCOPClent = new BCOPClent();
    BCOPClent* client = g_BCOPClent;
    Locked hold(client->m_lock);
    client->UnInit();
    if (client->m_reply.capacity() < kInitialReplyCapacity)
        client->m_reply.resize(kInitialReplyCapacity);
    client->m_reply.resize(0);
    return client->Init(host, port);
}

BCOPClent* BCOPClent::GetInstance()
{
    // The result is non-null even when connecting failed, and a later call does not dial again;
    // requests then simply fail.
    if (!g_BCOPClent)
        InitNet(kLoopback, kDefaultPort);
    return g_BCOPClent;
}

// Kept at 1 or more: with 0, waitLimitMs would return 0 and each Send and Recv would fail without
// trying.
void BCOPClent::SetExchangeTimeout(int milliseconds) { g_exchangeTimeoutMs = milliseconds > 0 ? milliseconds : 1; }

int BCOPClent::ExchangeTimeout() { return g_exchangeTimeoutMs; }

bool BCOPClent::Init(const char16_t* host, short port)
{
    Locked hold(m_lock);
    UnInit();
    uint32_t address = 0;
    if (!host || !pf::parseIPv4(Utf16ToUtf8(host, BStrLen(host)), address))
        return false;
    // The cast undoes a port above 32767 having been passed as a negative short: 40000 arrives as
    // -25536 and becomes 40000 again. For port 10000 the agent is sought on 10100 to 10104.
    const uint16_t first = uint16_t(uint16_t(port) + kPortOffset);
    for (int i = 0; i < kPortCount; ++i) {
        m_socket = pf::tcpOpen();
        if (m_socket < 0)
            return false;
        const int started = pf::tcpStartConnect(m_socket, address, uint16_t(first + i));
        if (started >= 0) {
            // A connect that stays pending for kConnectWaitMs ends the whole attempt; the next
            // port is tried only when connecting could not start, was turned down, or Hello got no
            // proper answer.
            if (ConnectTimeout(started) != 0)
                return false;
            // A socket turns writable on a refused connect as well, so writability alone proves
            // nothing. Hello then shows that the listener speaks this protocol.
            if (pf::tcpConnected(m_socket) && Hello())
                return true;
        }
        UnInit();
    }
    return false;
}

void BCOPClent::UnInit()
{
    if (m_socket >= 0) {
        pf::tcpClose(m_socket);
        m_socket = -1;
    }
}

int BCOPClent::ConnectTimeout(int result)
{
    if (result == 0)
        return 0;
    if (m_socket >= 0 && pf::tcpWaitWritable(m_socket, kConnectWaitMs) == 1)
        return 0;
    UnInit();
    return -1;
}

BCOPClent::~BCOPClent() { UnInit(); }

void BCOPClent::dropConnection()
{
    UnInit();
    m_reply.resize(0);
}

// ---- one exchange

int BCOPClent::Send(const void* data, int length)
{
    if (m_socket < 0 || !data || length <= 0)
        return -1;
    const char* bytes = static_cast<const char*>(data);
    int sent = 0;
    while (sent < length) {
        const int wait = waitLimitMs();
        const long long n = wait > 0 ? pf::tcpSend(m_socket, bytes + sent, size_t(length - sent), wait) : -1;
        // Bytes already sent are reported instead of -1; SendData takes any count short of the
        // length as a failure.
        if (n <= 0)
            return sent ? sent : -1;
        sent += int(n);
    }
    return sent;
}

int BCOPClent::Recv(void* buffer, int length)
{
    if (m_socket < 0 || !buffer || length <= 0)
        return -1;
    const int wait = waitLimitMs();
    return wait > 0 ? int(pf::tcpReceive(m_socket, buffer, size_t(length), wait)) : -1;
}

int BCOPClent::waitLimitMs() const
{
    if (!m_exchangeDeadline)
        return ExchangeTimeout();
    // Rounded up, so that 0.3 ms left waits 1 ms and is not mistaken for a deadline already
    // reached.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*m_exchangeDeadline - std::chrono::steady_clock::now());
    return int(std::clamp<long long>(left.count(), 0, ExchangeTimeout()));
}

bool BCOPClent::reserveReply(uint64_t total)
{
    if (total > BCData::kMaxSize)
        return false;
    const uint64_t capacity = m_reply.capacity();
    if (capacity >= total)
        return true;
    // Rounds the shortfall up to whole steps: from 20 MiB, a reply one byte larger needs one step
    // and a 64 MiB reply 44.
    const uint64_t steps = (total - capacity + kReplyGrowth - 1) / kReplyGrowth;
    uint64_t grown = capacity + steps * kReplyGrowth;
    if (grown > BCData::kMaxSize)
        grown = BCData::kMaxSize;
    const uint64_t kept = m_reply.size();
    // resize copies the bytes received so far but also raises the size to the new capacity, so the
    // old size is put back below; receiveUpTo counts on size() being the bytes received.
    m_reply.resize(grown);
    if (m_reply.capacity() < total)
        return false;
    m_reply.resize(kept);
    return true;
}

bool BCOPClent::receiveUpTo(uint64_t total)
{
    if (!reserveReply(total))
        return false;
    while (m_reply.size() < total) {
        const uint64_t missing = total - m_reply.size();
        const int want = missing > uint64_t(INT_MAX) ? INT_MAX : int(missing);
        const int got = Recv(m_reply.data() + m_reply.size(), want);
        if (got <= 0)
            return false;
        m_reply.seek(m_reply.size() + uint64_t(got));
    }
    return true;
}

// Reads exactly one reply: the header first, then as many bytes as it
// announces, so nothing of a following message is swallowed.
bool BCOPClent::receiveReply()
{
    if (!receiveUpTo(kHeaderSize))
        return false;
    // Valid only until the receiveUpTo below, which may move the buffer.
    const char* header = m_reply.data();
    if (ReadLE32(header) != kMagic)
        return false;
    const uint32_t total = ReadLE32(header + 12);
    if (total < uint32_t(kHeaderSize) || total > BCData::kMaxSize)
        return false;
    if (m_exchangeDeadline)
        *m_exchangeDeadline += std::chrono::milliseconds(total / kReplyBytesPerExtraMs);
    return receiveUpTo(total);
}

bool BCOPClent::SendData(char* request, int length)
{
    Locked hold(m_lock);
    // Emptied before the checks, so that a refused request leaves no earlier answer behind for the
    // callers' size tests.
    m_reply.resize(0);
    if (!request || length < kHeaderSize || m_socket < 0)
        return false;
    // The whole exchange runs against one deadline: a peer that keeps every
    // single wait short must not hold the lock for longer.
    m_exchangeDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ExchangeTimeout());
    const bool exchanged = Send(request, length) == length && receiveReply();
    // Without this, a later direct Send or Recv would measure itself against an expired deadline.
    m_exchangeDeadline.reset();
    // After a short send, a time-out or a malformed reply the stream position
    // is unknown; the connection is given up rather than misread later.
    if (!exchanged) {
        dropConnection();
        return false;
    }
    // The reply was read to its end, so the stream still stands at a message boundary: only the
    // answer is dropped and the connection stays.
    if (ReadLE32(m_reply.data() + 4) != ReadLE32(request + 4)) {
        m_reply.resize(0);
        return false;
    }
    return true;
}

// ---- requests

bool BCOPClent::headerOnly(uint32_t opcode)
{
    Locked hold(m_lock);
    Request request(opcode, kHeaderSize);
    const bool ok = SendData(request.bytes(), request.length());
    m_reply.resize(0);
    return ok;
}

bool BCOPClent::Hello() { return headerOnly(OpHello); }
bool BCOPClent::Bye() { return headerOnly(OpBye); }
bool BCOPClent::Stop() { return headerOnly(OpStop); }

bool BCOPClent::BCOpen(const char* path, int& handle)
{
    if (!path)
        return false;
    const size_t n = std::strlen(path);
    // The message is the 16-byte header, a zero word, the length with terminator at 20, the path
    // from 24, its terminator and four more zero bytes: 16 + 4 + 4 + n + 1 + 4. A path of 10
    // characters makes 39 bytes, and 995 is the longest that fits.
    if (n + 29 > size_t(kMaxRequest))
        return false;
    Locked hold(m_lock);
    Request request(OpOpen, int(n + 29));
    request.put32(20, uint32_t(n + 1));
    request.putBytes(24, path, n);
    if (!SendData(request.bytes(), request.length()) || m_reply.size() < 20)
        return false;
    handle = int32_t(ReadLE32(m_reply.data() + 16));
    return handle != -1;
}

bool BCOPClent::BCClose(int handle)
{
    Locked hold(m_lock);
    Request request(OpClose, 20);
    request.put32(16, uint32_t(handle));
    return SendData(request.bytes(), request.length());
}

bool BCOPClent::BCSeek(int handle, long long position)
{
    Locked hold(m_lock);
    Request request(OpSeek, 32);
    request.put32(16, uint32_t(handle));
    request.put64(24, uint64_t(position));
    return SendData(request.bytes(), request.length());
}

bool BCOPClent::sizeQuery(uint32_t opcode, int handle, unsigned long long& value)
{
    Locked hold(m_lock);
    Request request(opcode, 32);
    request.put32(16, uint32_t(handle));
    if (!SendData(request.bytes(), request.length()) || m_reply.size() < 32)
        return false;
    value = ReadLE64(m_reply.data() + 24);
    return true;
}

unsigned long long BCOPClent::BCTell(int handle)
{
    unsigned long long position = 0;
    return sizeQuery(OpTell, handle, position) ? position : 0;
}

unsigned long long BCOPClent::BCSize(int handle, OPType type)
{
    unsigned long long value = 0;
    if (!sizeQuery(type, handle, value))
        return 0;
    // Devices divide by the sector size; an answer no disk can have is a failure.
    if (type == OPTypeSectorSize && !isSaneSectorSize(value))
        return 0;
    return value;
}

// The byte count at countAt is followed by the data; nothing is copied unless
// the count is one that was asked for and all of it arrived.
unsigned BCOPClent::readReply(char* buffer, int count, uint64_t countAt)
{
    if (m_reply.size() < countAt + 4)
        return 0;
    const int32_t got = int32_t(ReadLE32(m_reply.data() + countAt));
    // A count above the request would overrun the caller's buffer. For BCRead, whose count is at
    // 20, 512 bytes of data need a reply of at least 536.
    if (got < 0 || got > count || countAt + 4 + uint64_t(got) > m_reply.size())
        return 0;
    std::memcpy(buffer, m_reply.data() + countAt + 4, size_t(got));
    return unsigned(got);
}

unsigned BCOPClent::BCRead(int handle, char* buffer, int count)
{
    if (!buffer || count <= 0)
        return 0;
    Locked hold(m_lock);
    Request request(OpRead, 28);
    request.put32(16, uint32_t(handle));
    request.put32(20, uint32_t(count));
    if (!SendData(request.bytes(), request.length()))
        return 0;
    return readReply(buffer, count, 20);
}

unsigned BCOPClent::BCReadEx(int handle, char* buffer, int count, long long offset)
{
    if (!buffer || count <= 0)
        return 0;
    Locked hold(m_lock);
    Request request(OpReadAt, 40);
    request.put32(16, uint32_t(handle));
    request.put64(24, uint64_t(offset));
    request.put32(32, uint32_t(count));
    if (!SendData(request.bytes(), request.length()))
        return 0;
    return readReply(buffer, count, 32);
}

bool BCOPClent::BCGetVolumeShowName(char* buffer, int capacity)
{
    if (!buffer || capacity <= 0)
        return false;
    // The buffer serves both ways: it holds the name that is sent and, on success alone, receives
    // the answer.
    const size_t n = boundedLength(buffer, size_t(capacity));
    if (n == size_t(capacity) || n + 25 > size_t(kMaxRequest))
        return false;
    Locked hold(m_lock);
    Request request(OpShowName, int(n + 25));
    request.put32(16, uint32_t(n + 1));
    request.putBytes(20, buffer, n);
    if (!SendData(request.bytes(), request.length()) || m_reply.size() < 20)
        return false;
    const int32_t count = int32_t(ReadLE32(m_reply.data() + 16));
    if (count < 0 || count >= capacity || 20 + uint64_t(count) > m_reply.size())
        return false;
    std::memcpy(buffer, m_reply.data() + 20, size_t(count));
    buffer[count] = 0;
    return true;
}

bool BCOPClent::BCGetVolumeShowName(char16_t* buffer, int capacity)
{
    if (!buffer || capacity <= 0)
        return false;
    const size_t n = boundedLength(buffer, size_t(capacity));
    // Same layout as the narrow form, but the counts are in 16-bit units: 20 + 2 * (n + 1) + 4
    // bytes, so 499 units at most.
    if (n == size_t(capacity) || 2 * n + 26 > size_t(kMaxRequest))
        return false;
    Locked hold(m_lock);
    Request request(OpShowNameWide, int(2 * n + 26));
    request.put32(16, uint32_t(n + 1));
    for (size_t i = 0; i < n; ++i)
        request.put16(int(20 + 2 * i), uint16_t(buffer[i]));
    if (!SendData(request.bytes(), request.length()) || m_reply.size() < 20)
        return false;
    const int32_t count = int32_t(ReadLE32(m_reply.data() + 16));
    if (count < 0 || count >= capacity || 20 + 2 * uint64_t(count) > m_reply.size())
        return false;
    for (int32_t i = 0; i < count; ++i)
        buffer[i] = char16_t(ReadLE16(m_reply.data() + 20 + 2 * i));
    buffer[count] = 0;
    return true;
}

bool BCOPClent::BCIsCDRom(const char* path)
{
    if (!path)
        return false;
    const size_t n = std::strlen(path);
    if (n + 25 > size_t(kMaxRequest))
        return false;
    Locked hold(m_lock);
    Request request(OpIsCDRom, int(n + 25));
    request.put32(16, uint32_t(n + 1));
    request.putBytes(20, path, n);
    if (!SendData(request.bytes(), request.length()) || m_reply.size() < 20)
        return false;
    return ReadLE32(m_reply.data() + 16) != 0;
}

bool LinkTarnex(const char16_t* host, unsigned short port)
{
    // Connects once per process: after one success later calls return true without looking at host
    // or port, while a failed call leaves the flag clear and may be repeated.
    if (g_tarnexLinked)
        return true;
    if (!BCOPClent::InitNet(host, short(port)))
        return false;
    BCOPClent::GetInstance()->Bye();
    g_tarnexLinked = true;
    return true;
}
