// Audio analysis and repair of arbitrary bytes into a work folder. The first
// byte picks the extension, so every format's path is reached; the input must
// come back unchanged.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "AudioRepairFeature.h"
#include "CoreUtil.h"
#include "repair_fuzz_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const char* const kExtensions[] = {"mp3", "aac", "ogg", "wav", "flac", "m4a"};
    const std::string name = std::string("in.") + kExtensions[size > 0 ? data[0] % 6 : 0];
    const repair_fuzz::InputFile input(name, data, size);
    data_repair::RepairOptions options;
    options.input.path = input.path();
    options.overwrite = true; // one output name, replaced on every run
    const data_repair::features::AudioRepairFeature audio;
    audio.Analyze(options, nullptr);
    const data_repair::RepairItemReport report = audio.Repair(options, nullptr);
    std::string error;
    const data_repair::ByteBuffer after = data_repair::common::ReadBinaryFile(input.path(), &error);
    if (after.size() != size || (size > 0 && std::memcmp(after.data(), data, size) != 0))
        __builtin_trap();
    if (report.outputWritten) {
        std::error_code ec;
        std::filesystem::remove(report.primaryArtifact.path, ec);
    }
    return 0;
}
