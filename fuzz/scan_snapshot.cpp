// Scan-state snapshots are outside input: reading one must never crash,
// leak or loop, whatever its bytes. Most inputs get a valid head for a fixed
// source put in front of them, so that the fuzzer reaches the device and
// catalogue records behind the source check.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/core/BCDevice.h"
#include "engine/core/BCScanState.h"
#include "tests/engine/support/MemoryStream.h"

namespace {

using vemtra_test::MemoryStream;

std::string sourceBytes()
{
    std::string bytes(2048, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 131) ^ (i >> 7));
    return bytes;
}

struct Fixture {
    Fixture() : stream(sourceBytes())
    {
        source = BCDevice::GetInstance(BDeviceImageFile);
        source->Open(&stream);
        MemoryStream saved;
        BCScanState::Save(source, &saved);
        // The head ends after the magic and four varints: size, sample mask,
        // the checksums of the identity and of the data area.
        size_t at = 8;
        for (int field = 0; field < 4 && at < saved.Bytes().size(); ++field)
            while (at < saved.Bytes().size() && (saved.Bytes()[at++] & 0x80))
                ;
        head = saved.Bytes().substr(0, at);
    }
    MemoryStream stream;
    BCDevice* source = nullptr;
    std::string head;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Fixture fixture;
    if (size == 0)
        return 0;
    const bool withHead = data[0] & 1;
    std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (withHead)
        bytes = fixture.head + bytes;

    MemoryStream in(bytes);
    in.Open(BFileRead, BDeviceImageFile);
    bool dataChanged = false;
    (void)BCScanState::MatchesSource(&in, fixture.source, &dataChanged);
    in.Seek(0);
    if (BCDevice* loaded = BCScanState::Load(&in, fixture.source)) {
        MemoryStream again;
        (void)BCScanState::Save(loaded, &again);
        loaded->Release();
    }
    return 0;
}
