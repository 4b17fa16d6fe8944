// A boot sector is outside input: whatever volume it claims, opening an image
// on it and quick-scanning what it names must neither crash nor allocate or
// loop beyond what the few bytes of the image can hold.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/core/BCDevice.h"
#include "engine/core/BICallback.h"
#include "engine/fs/bc_exfatdel.h"
#include "engine/fs/bc_fat32del.h"
#include "engine/fs/bc_ntfs_del.h"
#include "tests/engine/support/MemoryStream.h"

namespace {

using vemtra_test::MemoryStream;

class QuietCallback final : public BICallback {
public:
    int Callback(IBDevice*, BCallbackType, void*) override { return 0; }
    bool IsStop() override { return false; }
    bool Filter(void*) override { return false; }
    bool IsPause() override { return false; }
};

template <typename Scan>
void quickScan(BCDevice* device)
{
    QuietCallback callback;
    Scan* scan = new Scan(device, &callback);
    scan->Scan();
    scan->Release();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 512 || size > (1u << 20))
        return 0;
    MemoryStream image(std::string(reinterpret_cast<const char*>(data), size));
    BCDevice* device = BCDevice::GetInstance(BDeviceImageFile);
    if (device->Open(&image)) {
        switch (device->GetFileSystemType()) {
        case BFsNTFS:
            quickScan<BCNTFSDel>(device);
            break;
        case BFsFAT32:
            quickScan<BCFat32Del>(device);
            break;
        case BFsExFAT:
            quickScan<BCExFatDel>(device);
            break;
        default:
            break;
        }
    }
    device->Release();
    return 0;
}
