// ASF analysis and repair of arbitrary bytes named .wmv. The first byte picks
// how the bytes are used: as the whole file; as the packet run behind a
// well-formed header whose packet size and count come from the bytes; or as
// a headerless file repaired with such a header as the sample. Object sizes,
// packet sizes and counts must never be followed outside the buffer, and the
// input and the sample must come back unchanged.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "AsfPackets.h"
#include "BinaryUtil.h"
#include "CoreUtil.h"
#include "VideoRepairFeature.h"
#include "repair_fuzz_folder.h"

namespace {

using data_repair::ByteBuffer;
namespace binary = data_repair::binary;

// A Header Object holding a File Properties Object, then a Data Object
// header, with the packet size and declared count given.
ByteBuffer HeaderRegion(std::uint32_t packetSize, std::uint64_t declared)
{
    using namespace data_repair::features;
    ByteBuffer bytes = AsfHeaderGuid();
    binary::WriteLe64(&bytes, 30 + 104);
    binary::WriteLe32(&bytes, 1);
    bytes.push_back(1);
    bytes.push_back(2);
    binary::AppendBytes(&bytes, AsfFilePropertiesGuid());
    binary::WriteLe64(&bytes, 104);
    bytes.resize(bytes.size() + 16 + 8 * 7 + 4, 0);
    binary::WriteLe32(&bytes, packetSize);
    binary::WriteLe32(&bytes, packetSize);
    binary::WriteLe32(&bytes, 0);
    binary::AppendBytes(&bytes, AsfDataObjectGuid());
    binary::WriteLe64(&bytes, 50 + declared * packetSize);
    bytes.resize(bytes.size() + 16, 0);
    binary::WriteLe64(&bytes, declared);
    bytes.push_back(1);
    bytes.push_back(1);
    return bytes;
}

bool Unchanged(const std::string& path, const ByteBuffer& expected)
{
    std::string error;
    return data_repair::common::ReadBinaryFile(path, &error) == expected;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const unsigned mode = data[0] % 3;
    const std::uint32_t packetSize = 8 + (std::uint32_t(data[1]) | std::uint32_t(data[2]) << 8) % 4096;
    const std::uint64_t declared = data[3];
    const ByteBuffer header = HeaderRegion(packetSize, declared);
    ByteBuffer file(data + 4, data + size);
    ByteBuffer sample;
    if (mode == 1)
        file.insert(file.begin(), header.begin(), header.end());
    if (mode == 2) {
        sample = header;
        sample.insert(sample.end(), data + 4, data + size);
    }

    const repair_fuzz::InputFile input("in.wmv", file.data(), file.size());
    const repair_fuzz::InputFile sampleFile("sample.wmv", sample.data(), sample.size());
    data_repair::RepairOptions options;
    options.input.path = input.path();
    if (mode == 2)
        options.sample.path = sampleFile.path();
    options.overwrite = true;
    const data_repair::features::VideoRepairFeature video;
    video.Analyze(options, nullptr);
    const data_repair::RepairItemReport report = video.Repair(options, nullptr);
    if (!Unchanged(input.path(), file) || (mode == 2 && !Unchanged(sampleFile.path(), sample)))
        __builtin_trap();
    if (report.outputWritten) {
        std::error_code ec;
        std::filesystem::remove(report.primaryArtifact.path, ec);
    }
    return 0;
}
