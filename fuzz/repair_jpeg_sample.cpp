// JPEG repair of arbitrary bytes with an arbitrary sample beside them: the
// search for the damaged file's own scan data and the header taken from the
// sample must stay inside their buffers, and neither file may change. The
// first two bytes give the sample's length; the sample comes next, the
// damaged file after it.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "CoreUtil.h"
#include "PhotoRepairFeature.h"
#include "repair_fuzz_folder.h"

namespace {

bool Unchanged(const std::string& path, const uint8_t* data, size_t size)
{
    std::string error;
    const data_repair::ByteBuffer after = data_repair::common::ReadBinaryFile(path, &error);
    return after.size() == size && (size == 0 || std::memcmp(after.data(), data, size) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t sampleSize = std::min<size_t>(size_t(data[0]) << 8 | data[1], size - 2);
    const uint8_t* sampleData = data + 2;
    const uint8_t* damagedData = sampleData + sampleSize;
    const size_t damagedSize = size - 2 - sampleSize;
    const repair_fuzz::InputFile sample("sample.jpg", sampleData, sampleSize);
    const repair_fuzz::InputFile input("in.jpg", damagedData, damagedSize);
    data_repair::RepairOptions options;
    options.input.path = input.path();
    options.sample.path = sample.path();
    options.mode = data_repair::RepairMode::Advanced;
    options.overwrite = true; // one output name, replaced on every run
    const data_repair::RepairItemReport report = data_repair::features::PhotoRepairFeature().Repair(options, nullptr);
    if (!Unchanged(input.path(), damagedData, damagedSize) || !Unchanged(sample.path(), sampleData, sampleSize))
        __builtin_trap();
    if (report.outputWritten) {
        std::error_code ec;
        std::filesystem::remove(report.primaryArtifact.path, ec);
    }
    return 0;
}
