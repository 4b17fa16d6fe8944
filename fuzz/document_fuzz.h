// Document repair of arbitrary bytes in quick mode with previews: the scans
// must stay inside the buffer and linear, every output goes into the work
// folder and is removed, and the input must come back unchanged.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "CoreUtil.h"
#include "DocumentRepairFeature.h"
#include "repair_fuzz_folder.h"

namespace repair_fuzz {

inline void RepairDocument(const std::string& name, const uint8_t* data, size_t size)
{
    const InputFile input(name, data, size);
    const std::filesystem::path path(input.path());
    data_repair::RepairOptions options;
    options.input.path = input.path();
    options.mode = data_repair::RepairMode::Quick;
    options.extractPreview = true;
    options.overwrite = true; // the same output names, replaced on every run
    const data_repair::RepairItemReport report =
        data_repair::features::DocumentRepairFeature().Repair(options, nullptr);
    std::string error;
    const data_repair::ByteBuffer after = data_repair::common::ReadBinaryFile(path, &error);
    if (after.size() != size || (size > 0 && std::memcmp(after.data(), data, size) != 0))
        __builtin_trap();
    for (const data_repair::OutputArtifact& artifact : report.artifacts) {
        std::error_code ec;
        std::filesystem::remove(artifact.path, ec);
    }
}

} // namespace repair_fuzz
