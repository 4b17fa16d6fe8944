/*
 * Checks the client side of the agent protocol: connecting, request numbering, opening, reading,
 * size and name queries, and the handling of bad or late replies. A test registers disks on a
 * FakeAgent, connects through InitNet, and then installs a tweak that alters replies before they
 * are sent. Results are judged from two sides, by what the client returns and by the requests and
 * connections the agent counted. The client and its exchange timeout are static and shared by the
 * tests, so the fixture sets the timeout before a test and puts it back afterwards.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "engine/core/BCNet.h"
#include "support/FakeAgent.h"
#include "tests/Patience.h"

namespace {

using Mode = FakeAgent::PortMode;

class BCNetTest : public ::testing::Test {
protected:
    // Exchanges that should succeed get all the time a loaded machine needs;
    // the tests of the limit set short ones of their own.
    void SetUp() override { BCOPClent::SetExchangeTimeout(vemtra_test::kPatienceMs); }
    void TearDown() override { BCOPClent::SetExchangeTimeout(5000); }

    // Uses EXPECT because the fatal ASSERT macros need a function returning void. After a failed
    // connect the caller still gets the instance, and its later exchanges fail.
    BCOPClent* connect(FakeAgent& agent)
    {
        EXPECT_TRUE(BCOPClent::InitNet(u"127.0.0.1", agent.base()));
        return BCOPClent::GetInstance();
    }

    static FakeAgent::Disk disk(std::string content)
    {
        FakeAgent::Disk d;
        d.content = std::move(content);
        return d;
    }

    static std::string pattern(size_t n)
    {
        std::string s(n, '\0');
        // Gives 3, 10, 17 and so on, wrapping at 256: i = 36 yields 255 and i = 37 yields 262 &
        // 0xFF = 6.
        for (size_t i = 0; i < n; ++i)
            s[i] = char((i * 7 + 3) & 0xFF);
        return s;
    }
};

TEST_F(BCNetTest, ConnectsAndNumbersRequestsInSequence)
{
    FakeAgent agent;
    BCOPClent* client = connect(agent);
    EXPECT_TRUE(client->Hello());
    EXPECT_TRUE(client->Stop());
    const auto requests = agent.requests();
    // InitNet sends a hello of its own (opcode 14), so two explicit calls make three requests.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].opcode, 14u);
    // A hello has no body, so these 16 bytes are the bare message header.
    EXPECT_EQ(requests[0].raw.size(), 16u);
    EXPECT_EQ(requests[2].opcode, 16u);
    EXPECT_EQ(requests[1].seq, requests[0].seq + 1);
    EXPECT_EQ(requests[2].seq, requests[1].seq + 1);
}

struct PortCase {
    const char* name;
    std::array<Mode, 5> modes;
    bool helloWithWrongSequence;
    bool connects;
    // Index from 0 to 4 of the port that answers properly, or -1 when none does.
    int connectedPort;
    // Found by GoogleTest through argument-dependent lookup, so a failure prints the case name
    // instead of the raw bytes of the struct.
    friend void PrintTo(const PortCase& c, std::ostream* os) { *os << c.name; }
};

class BCNetPortTest : public BCNetTest, public ::testing::WithParamInterface<PortCase> {};

TEST_P(BCNetPortTest, TriesTheFivePortsInTurn)
{
    const PortCase& c = GetParam();
    FakeAgent agent(c.modes);
    // Has to be in place before InitNet, whose own hello is the exchange being spoiled.
    if (c.helloWithWrongSequence)
        agent.setTweak([](const FakeAgent::Request&, FakeAgent::Reply& r) { r.seq += 1; });
    EXPECT_EQ(BCOPClent::InitNet(u"127.0.0.1", agent.base()), c.connects);
    for (int i = 0; i < 5; ++i) {
        const bool listening = c.modes[i] != Mode::Refuse;
        // A successful search stops at the port that answered, a failed one goes through all five.
        // For AgentOnThirdPort the expected counts are 0, 1, 1, 0, 0: port 0 refuses, port 1
        // accepts and hangs up, port 2 answers, and the last two are not tried.
        const bool reached = c.connects ? i <= c.connectedPort : true;
        EXPECT_EQ(agent.connections(i), listening && reached ? 1 : 0) << "port " << i;
    }
    // GetInstance can be called after a failed InitNet too; Hello then returns false.
    EXPECT_EQ(BCOPClent::GetInstance()->Hello(), c.connects);
}

INSTANTIATE_TEST_SUITE_P(
    Ports, BCNetPortTest,
    ::testing::Values(
        PortCase{"HangUpEverywhere", {Mode::HangUp, Mode::HangUp, Mode::HangUp, Mode::HangUp, Mode::HangUp}, false, false, -1},
        PortCase{"WrongHelloEverywhere", {Mode::Agent, Mode::Agent, Mode::Agent, Mode::Agent, Mode::Agent}, true, false, -1},
        PortCase{"AgentOnThirdPort", {Mode::Refuse, Mode::HangUp, Mode::Agent, Mode::Agent, Mode::Agent}, false, true, 2},
        PortCase{"AgentOnLastPort", {Mode::Refuse, Mode::Refuse, Mode::Refuse, Mode::Refuse, Mode::Agent}, false, true, 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BCNetTest, HostMustBeDottedIPv4)
{
    FakeAgent agent;
    // A name that needs a lookup, the short form that some address parsers accept, an empty string
    // and one part too many. All are turned down before a connection is tried.
    for (const char16_t* host : {u"localhost", u"127.1", u"", u"127.0.0.1.5"})
        EXPECT_FALSE(BCOPClent::InitNet(host, agent.base()));
    EXPECT_EQ(agent.totalConnections(), 0);
    EXPECT_FALSE(BCOPClent::GetInstance()->Hello());
}

TEST_F(BCNetTest, OpenPathsUpTo995Bytes)
{
    FakeAgent agent;
    const std::string longest(995, 'p');
    agent.addDisk(longest, disk("x"));
    BCOPClent* client = connect(agent);
    int handle = -1;
    EXPECT_TRUE(client->BCOpen(longest.c_str(), handle));
    EXPECT_GE(handle, 0);
    // 995 path bytes plus 29 others, 16 of them the header, exactly reach the 1024-byte limit for
    // a request.
    EXPECT_EQ(agent.requests().back().raw.size(), 1024u);

    const size_t before = agent.requests().size();
    int untouched = 77;
    // One byte more is refused locally: nothing is sent and the caller's handle keeps its value. A
    // path the agent does not know, as below, does go out and sets the handle to -1.
    EXPECT_FALSE(client->BCOpen((longest + "p").c_str(), untouched));
    EXPECT_EQ(untouched, 77);
    EXPECT_EQ(agent.requests().size(), before);

    EXPECT_FALSE(client->BCOpen("missing", handle));
    EXPECT_EQ(handle, -1);
}

TEST_F(BCNetTest, ReadsAtPositionsAndOffsets)
{
    FakeAgent agent;
    const std::string content = pattern(8192);
    agent.addDisk("\\\\.\\PhysicalDrive0", disk(content));
    BCOPClent* client = connect(agent);
    int handle = -1;
    ASSERT_TRUE(client->BCOpen("\\\\.\\PhysicalDrive0", handle));

    char buffer[600] = {};
    ASSERT_EQ(client->BCReadEx(handle, buffer, 512, 4096), 512u);
    EXPECT_EQ(std::string(buffer, 512), content.substr(4096, 512));
    EXPECT_TRUE(client->BCSeek(handle, 8000));
    EXPECT_EQ(client->BCTell(handle), 8000u);
    // 8192 - 8000 leaves 192 bytes. The position advances by what was read, not by the 512 asked
    // for.
    EXPECT_EQ(client->BCRead(handle, buffer, 512), 192u) << "short read at the end";
    EXPECT_EQ(std::string(buffer, 192), content.substr(8000));
    EXPECT_EQ(client->BCTell(handle), 8192u);
    EXPECT_EQ(client->BCRead(handle, buffer, 0), 0u);
    EXPECT_EQ(client->BCRead(handle, buffer, -5), 0u);
    EXPECT_TRUE(client->BCClose(handle));
}

struct BadReadCase {
    const char* name;
    // Alters a correct reply in place, just before the agent sends it.
    std::function<void(FakeAgent::Reply&)> spoil;
    friend void PrintTo(const BadReadCase& c, std::ostream* os) { *os << c.name; }
};

class BCNetBadReadTest : public BCNetTest, public ::testing::WithParamInterface<BadReadCase> {};

TEST_P(BCNetBadReadTest, LeavesTheBufferUntouched)
{
    FakeAgent agent;
    agent.addDisk("d", disk(pattern(4096)));
    BCOPClent* client = connect(agent);
    int handle = -1;
    ASSERT_TRUE(client->BCOpen("d", handle));
    agent.setTweak([&](const FakeAgent::Request& q, FakeAgent::Reply& r) {
        // Limited to read requests, opcode 2, so that the spoiling touches no other kind of
        // exchange.
        if (q.opcode == 2)
            GetParam().spoil(r);
    });
    // The buffer is twice the 256 bytes requested and filled with a marker, so stray bytes from a
    // 300-byte reply would land inside it and be noticed.
    char buffer[512];
    std::memset(buffer, 0x5A, sizeof buffer);
    EXPECT_EQ(client->BCReadEx(handle, buffer, 256, 0), 0u);
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '\x5A'));
}

// Besides wrong counts, the cases cover a body that ends before the count and damaged header
// fields. 0xFFFFFFF0 is -16 as a signed 32-bit number, a length of 12 is less than the 16-byte
// header, and 0x1F400001 is one byte more than 500 MiB.
INSTANTIATE_TEST_SUITE_P(
    Replies, BCNetBadReadTest,
    ::testing::Values(
        // The agent sends 300 bytes where 256 were asked for.
        BadReadCase{"MoreThanAsked",
                    [](FakeAgent::Reply& r) {
                        // A read reply's body is 16 bytes, then a 32-bit little-endian count, then
                        // the data.
                        r.body = std::string(16, '\0') + FakeAgent::le32(300) + std::string(300, 'x');
                    }},
        // The count promises more bytes than the message carries.
        BadReadCase{"CountBeyondMessage",
                    [](FakeAgent::Reply& r) {
                        // 200 is within the 256 requested, so the count can be caught only by
                        // comparing it with the 100 bytes that really follow.
                        r.body = std::string(16, '\0') + FakeAgent::le32(200) + std::string(100, 'x');
                    }},
        BadReadCase{"NegativeCount",
                    [](FakeAgent::Reply& r) { r.body = std::string(16, '\0') + FakeAgent::le32(0xFFFFFFF0u); }},
        BadReadCase{"TooShortForTheCount", [](FakeAgent::Reply& r) { r.body = std::string(8, '\0'); }},
        BadReadCase{"WrongSequence", [](FakeAgent::Reply& r) { r.seq += 7; }},
        BadReadCase{"WrongMagic", [](FakeAgent::Reply& r) { r.magic = 0x12345678; }},
        BadReadCase{"LengthZero", [](FakeAgent::Reply& r) { r.length = 0; }},
        BadReadCase{"LengthBelowHeader", [](FakeAgent::Reply& r) { r.length = 12; }},
        BadReadCase{"LengthBeyondLimit", [](FakeAgent::Reply& r) { r.length = 0x1F400001; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BCNetTest, WrongSequenceFailsButKeepsTheConnection)
{
    FakeAgent agent;
    BCOPClent* client = connect(agent);
    // The reply is well formed and is read to its end, so the stream stays aligned and the next
    // exchange can use it.
    agent.setTweak([](const FakeAgent::Request&, FakeAgent::Reply& r) { r.seq -= 1; });
    EXPECT_FALSE(client->Hello());
    agent.setTweak(nullptr);
    EXPECT_TRUE(client->Hello());
}

TEST_F(BCNetTest, MalformedReplyDropsTheConnection)
{
    FakeAgent agent;
    BCOPClent* client = connect(agent);
    agent.setTweak([](const FakeAgent::Request&, FakeAgent::Reply& r) { r.magic = 0; });
    EXPECT_FALSE(client->Hello());
    agent.setTweak(nullptr);
    const size_t before = agent.requests().size();
    EXPECT_FALSE(client->Hello()) << "the stream position is unknown; no later exchange may read it";
    // The second Hello failed without sending anything, which shows the connection was already
    // given up.
    EXPECT_EQ(agent.requests().size(), before);
}

TEST_F(BCNetTest, AssemblesAReplyArrivingInPieces)
{
    FakeAgent agent;
    const std::string content = pattern(2048);
    agent.addDisk("d", disk(content));
    BCOPClent* client = connect(agent);
    int handle = -1;
    ASSERT_TRUE(client->BCOpen("d", handle));
    agent.setTweak([](const FakeAgent::Request&, FakeAgent::Reply& r) {
        // Offsets into the whole reply. 5 and 14 split the 16-byte header, while 40 and 1000 fall
        // within the data, which starts at 16 + 16 + 4 = 36.
        r.cuts = {5, 14, 40, 1000};
        r.pauseMs = 30;
    });
    char buffer[1024] = {};
    ASSERT_EQ(client->BCReadEx(handle, buffer, 1024, 512), 1024u);
    EXPECT_EQ(std::string(buffer, 1024), content.substr(512, 1024));
    // The tweak is still set, so this reply is cut up too.
    EXPECT_EQ(client->BCSize(handle, OPTypeLength), 2048u);
}

TEST_F(BCNetTest, SilentAgentTimesOutAndIsGivenUp)
{
    FakeAgent agent;
    BCOPClent* client = connect(agent);
    // Shortened only after connecting, so that a slow machine does not fail the hello in InitNet.
    BCOPClent::SetExchangeTimeout(200);
    agent.setTweak([](const FakeAgent::Request&, FakeAgent::Reply& r) { r.silent = true; });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client->Hello());
    // Far below the exchange limit the other tests run with.
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_LT(waited, std::chrono::milliseconds(vemtra_test::kPatienceMs / 5));
    agent.setTweak(nullptr);
    EXPECT_FALSE(client->Hello());
    // The two are the hello from InitNet and the one that timed out.
    EXPECT_EQ(agent.requests().size(), 2u) << "no request after the time-out";
}

TEST_F(BCNetTest, TricklingAgentIsCutOffAtTheExchangeLimit)
{
    FakeAgent agent;
    agent.addDisk("d", disk(pattern(2048)));
    BCOPClent* client = connect(agent);
    int handle = -1;
    ASSERT_TRUE(client->BCOpen("d", handle));
    BCOPClent::SetExchangeTimeout(300);
    // Every piece comes well within one wait, the whole reply does not.
    agent.setTweak([](const FakeAgent::Request&, FakeAgent::Reply& r) {
        // The reply is 16 + 20 + 1024 = 1060 bytes, so the cuts run from 8 to 1032. That makes 17
        // cuts, and their 100 ms pauses add up to far more than the 300 ms limit.
        for (size_t cut = 8; cut < 16 + r.body.size(); cut += 64)
            r.cuts.push_back(cut);
        r.pauseMs = 100;
    });
    char buffer[1024] = {};
    // Waits per piece would let the whole reply in; the read fails instead.
    EXPECT_EQ(client->BCReadEx(handle, buffer, 1024, 0), 0u);
    // The disk's first byte is 3, so a zero here means no part of the reply was copied.
    EXPECT_EQ(buffer[0], 0);
}

TEST_F(BCNetTest, SilentAgentAfterAcceptFailsTheConnect)
{
    FakeAgent agent;
    // An accepted connection is not enough, InitNet also waits for the answer to its hello. The
    // limit is lowered beforehand here because that wait is what is being tested.
    BCOPClent::SetExchangeTimeout(100);
    agent.setTweak([](const FakeAgent::Request&, FakeAgent::Reply& r) { r.silent = true; });
    EXPECT_FALSE(BCOPClent::InitNet(u"127.0.0.1", agent.base()));
}

TEST_F(BCNetTest, SizeQueriesRefuseImpossibleSectorSizes)
{
    FakeAgent agent;
    FakeAgent::Disk d = disk(pattern(4096));
    d.volumeSize = 1u << 20;
    agent.addDisk("d", d);
    BCOPClent* client = connect(agent);
    int handle = -1;
    ASSERT_TRUE(client->BCOpen("d", handle));
    EXPECT_EQ(client->BCSize(handle, OPTypeLength), 4096u);
    EXPECT_EQ(client->BCSize(handle, OPTypeVolumeSize), 1u << 20);
    // Powers of two from 512 to 65536 pass. 0, 3000, 131072 and 2^40 are reported as 0, which
    // leaves the choice of a fallback to the caller.
    for (uint64_t sector : {512ull, 4096ull, 65536ull, 0ull, 3000ull, 131072ull, 1ull << 40}) {
        agent.setTweak([sector](const FakeAgent::Request& q, FakeAgent::Reply& r) {
            if (q.opcode == 10)
                r.body = std::string(8, '\0') + FakeAgent::le64(sector);
        });
        const bool sane = sector == 512 || sector == 4096 || sector == 65536;
        EXPECT_EQ(client->BCSize(handle, OPTypeSectorSize), sane ? sector : 0) << sector;
    }
}

TEST_F(BCNetTest, ShowNameMustFitTheBuffer)
{
    FakeAgent agent;
    FakeAgent::Disk d = disk("");
    d.showName = "Backup";
    d.wideShowName = u"Backup";
    agent.addDisk("E:", d);
    BCOPClent* client = connect(agent);

    // The buffer carries the path in and the name out. "Backup" needs six characters and a
    // terminator, so 7 is just enough; with 6 the call fails and the path stays as it was.
    char narrow[7] = "E:";
    EXPECT_TRUE(client->BCGetVolumeShowName(narrow, 7));
    EXPECT_STREQ(narrow, "Backup");
    char tight[6] = "E:";
    EXPECT_FALSE(client->BCGetVolumeShowName(tight, 6));
    EXPECT_STREQ(tight, "E:");

    // The size counts char16_t units, not bytes.
    char16_t wide[7] = u"E:";
    EXPECT_TRUE(client->BCGetVolumeShowName(wide, 7));
    EXPECT_EQ(std::u16string(wide), u"Backup");
    char16_t wideTight[6] = u"E:";
    EXPECT_FALSE(client->BCGetVolumeShowName(wideTight, 6));
    EXPECT_EQ(std::u16string(wideTight), u"E:");

    const size_t before = agent.requests().size();
    std::u16string longPath(500, u'v');
    EXPECT_FALSE(client->BCGetVolumeShowName(longPath.data(), 501)) << "2 x 500 + 26 bytes is over the limit";
    // There is no terminator within the 8 characters the call is told about, so the path has no
    // known end and is refused before anything is sent.
    std::string unterminated(8, 'v');
    EXPECT_FALSE(client->BCGetVolumeShowName(unterminated.data(), 8));
    EXPECT_EQ(agent.requests().size(), before);
}

TEST_F(BCNetTest, LinkIsMadeOnce)
{
    FakeAgent agent;
    EXPECT_TRUE(LinkTarnex(u"127.0.0.1", uint16_t(agent.base())));
    const auto requests = agent.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].opcode, 15u) << "bye after the hello";
    // Returns true for a host and port that were not contacted, since the earlier success is
    // remembered whatever the arguments are.
    EXPECT_TRUE(LinkTarnex(u"10.255.255.1", 1));
    EXPECT_EQ(agent.requests().size(), 2u);
    EXPECT_EQ(agent.totalConnections(), 1);
}

} // namespace
