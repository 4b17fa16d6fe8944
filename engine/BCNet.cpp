/*
 * Holds one process-wide agent client whose connection and transfer calls all report failure.
 * InitNet replaces that client and passes on Init's result, which is false, so a remote
 * enumeration stops before it creates probers.
 */
#include "BCNet.h"

// The agent client is completed with the device enumeration; until then it
// has no connection and every exchange fails.

BCData::~BCData() { delete[] m_data; }
void BCData::resize(uint64_t) {}
// The requested position is ignored and the cursor returned unchanged.
uint64_t BCData::seek(uint64_t) { return m_cursor; }
char* BCData::current() { return nullptr; }
uint64_t BCData::last() const { return 0; }

namespace {
BCOPClent* g_BCOPClent = nullptr;
}

bool BCOPClent::InitNet(const char16_t* host, short port)
{
    // The previous client is destroyed here, so a pointer taken from GetInstance must not be kept
    // across a call to InitNet.
    delete g_BCOPClent;
    g_BCOPClent = new BCOPClent();
    return g_BCOPClent->Init(host, port);
}

BCOPClent* BCOPClent::GetInstance()
{
    // The result of InitNet is not passed on: callers get a client object even when it has no
    // connection.
    if (!g_BCOPClent)
        InitNet(u"127.0.0.1", 10000);
    return g_BCOPClent;
}

bool BCOPClent::Init(const char16_t*, short) { return false; }
void BCOPClent::UnInit() {}
int BCOPClent::ConnectTimeout(int) { return -1; }
bool BCOPClent::Hello() { return false; }
bool BCOPClent::Bye() { return false; }
bool BCOPClent::Stop() { return false; }
// The int reference is left unwritten, so callers must go by the false result.
bool BCOPClent::BCOpen(const char*, int&) { return false; }
bool BCOPClent::BCClose(int) { return false; }
bool BCOPClent::BCSeek(int, long long) { return false; }
unsigned long long BCOPClent::BCTell(int) { return 0; }
unsigned long long BCOPClent::BCSize(int, OPType) { return 0; }
unsigned BCOPClent::BCRead(int, char*, int) { return 0; }
unsigned BCOPClent::BCReadEx(int, char*, int, long long) { return 0; }
bool BCOPClent::BCGetVolumeShowName(char*, int) { return false; }
bool BCOPClent::BCGetVolumeShowName(char16_t*, int) { return false; }
bool BCOPClent::BCIsCDRom(const char*) { return false; }
int BCOPClent::Send(const void*, int) { return -1; }
int BCOPClent::Recv(void*, int) { return -1; }
bool BCOPClent::SendData(char*, int) { return false; }
BCOPClent::~BCOPClent() {}

bool LinkTarnex(const char16_t*, unsigned short) { return false; }
