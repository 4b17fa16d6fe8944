#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "engine/core/BCSyncObj.h"

// Size queries of the agent, sent as the opcode.
enum OPType : uint32_t {
    OPTypeLength = 9,
    OPTypeSectorSize = 10,
    OPTypeVolumeSize = 11,
};

// Growable reply buffer of the remote disk agent client.
class BCData {
public:
    static constexpr uint64_t kMaxSize = 0x1F400000; // 500 MiB

    BCData() = default;
    BCData(const BCData&) = delete;
    BCData& operator=(const BCData&) = delete;
    ~BCData();

    void resize(uint64_t n);
    uint64_t seek(uint64_t n);
    char* current();
    uint64_t last() const;
    char* data() { return m_data; }
    uint64_t size() const { return m_size; }
    uint64_t offset() const { return m_cursor; }
    uint64_t capacity() const { return m_capacity; }

private:
    char* m_data = nullptr;
    uint64_t m_size = 0;
    uint64_t m_capacity = 0;
    uint64_t m_cursor = 0;
};

// Client of a raw-disk agent serving sector reads over TCP; one process-wide
// connection shared by every remote file object. Every wait for the agent is
// bounded, so an agent that stops answering fails the exchange instead of
// holding it (and the client's lock) forever.
class BCOPClent {
public:
    static bool InitNet(const char16_t* host, short port);
    static BCOPClent* GetInstance();

    // Longest wait for the agent within one exchange (sending, or the next
    // piece of a reply); 5 s unless set otherwise.
    static void SetExchangeTimeout(int milliseconds);
    static int ExchangeTimeout();

    bool Init(const char16_t* host, short port);
    void UnInit();
    int ConnectTimeout(int result);

    bool Hello();
    bool Bye();
    bool Stop();
    bool BCOpen(const char* path, int& handle);
    bool BCClose(int handle);
    bool BCSeek(int handle, long long position);
    unsigned long long BCTell(int handle);
    unsigned long long BCSize(int handle, OPType type);
    unsigned BCRead(int handle, char* buffer, int count);
    unsigned BCReadEx(int handle, char* buffer, int count, long long offset);
    bool BCGetVolumeShowName(char* buffer, int capacity);
    bool BCGetVolumeShowName(char16_t* buffer, int capacity);
    bool BCIsCDRom(const char* path);

    int Send(const void* data, int length);
    int Recv(void* buffer, int length);
    bool SendData(char* request, int length);

    ~BCOPClent();

private:
    BCOPClent() = default;

    bool headerOnly(uint32_t opcode);
    bool sizeQuery(uint32_t opcode, int handle, unsigned long long& value);
    unsigned readReply(char* buffer, int count, uint64_t countAt);
    bool receiveReply();
    bool receiveUpTo(uint64_t total);
    bool reserveReply(uint64_t total);
    void dropConnection();
    int waitLimitMs() const;

    int m_socket = -1;
    BCData m_reply;
    BCCriticalSection m_lock;
    // End of the exchange in progress; without one, each wait alone is bounded.
    std::optional<std::chrono::steady_clock::time_point> m_exchangeDeadline;
};

bool LinkTarnex(const char16_t* host, unsigned short port);
