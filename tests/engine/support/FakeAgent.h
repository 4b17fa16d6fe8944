#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A raw-disk agent for tests: serves in-memory disks over the agent protocol
// on 127.0.0.1. It reserves the five ports that a client given base() tries
// (base + 100 .. base + 104); each can refuse connections, act as the agent or
// accept and hang up at once.
class FakeAgent {
public:
    enum class PortMode { Refuse, Agent, HangUp };

    struct Disk {
        std::string content;
        uint64_t sectorSize = 512;
        uint64_t volumeSize = 0;
        std::string showName;
        std::u16string wideShowName;
        bool cdrom = false;
    };

    struct Request {
        uint32_t seq = 0;
        uint32_t opcode = 0;
        std::string raw;
        uint32_t u32(size_t at) const;
        uint64_t u64(size_t at) const;
    };

    // What the agent sends back; tests may alter it through setTweak.
    struct Reply {
        uint32_t seq = 0;
        uint32_t opcode = 0;
        uint32_t magic = 0xF2183789;
        std::string body;          // everything after the 16-byte header
        long long length = -1;     // header length field; -1: the true length
        std::vector<size_t> cuts;  // send in pieces split at these offsets
        int pauseMs = 0;           // between pieces
        bool silent = false;       // never answer
    };

    explicit FakeAgent(std::array<PortMode, 5> modes = {PortMode::Agent, PortMode::Refuse, PortMode::Refuse,
                                                        PortMode::Refuse, PortMode::Refuse});
    ~FakeAgent();
    FakeAgent(const FakeAgent&) = delete;
    FakeAgent& operator=(const FakeAgent&) = delete;

    // The port to hand to the client (it adds 100).
    short base() const { return m_base; }

    void addDisk(const std::string& path, Disk disk);
    void setTweak(std::function<void(const Request&, Reply&)> tweak);
    std::vector<Request> requests();
    int connections(int portIndex) const { return m_accepted[portIndex]; }
    int totalConnections() const;

    static std::string le32(uint32_t v);
    static std::string le64(uint64_t v);

private:
    struct Connection {
        int fd;
        std::string input;
    };
    struct OpenFile {
        std::string path;
        uint64_t position = 0;
    };

    void reservePorts(const std::array<PortMode, 5>& modes);
    void serve();
    void acceptOn(int index);
    bool pump(Connection& c);
    Reply answer(const Request& request);
    void send(int fd, const Reply& reply);

    short m_base = 0;
    std::array<int, 5> m_listeners{-1, -1, -1, -1, -1};
    std::array<PortMode, 5> m_modes{};
    std::array<std::atomic<int>, 5> m_accepted{};
    std::vector<Connection> m_connections;
    std::mutex m_mutex;
    std::map<std::string, Disk> m_disks;
    std::map<int32_t, OpenFile> m_open;
    int32_t m_nextHandle = 3;
    std::function<void(const Request&, Reply&)> m_tweak;
    std::vector<Request> m_requests;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
