// MP4 video analysis and repair of arbitrary bytes named .mp4, and the
// playable-prefix analysis, the AAC frame check and the movie-fragment
// survey of any movie atom found in them. Sizes, counts and offsets from the bytes must never be followed
// outside the buffer, and the input must come back unchanged.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "CoreUtil.h"
#include "Mp4Atom.h"
#include "Mp4Fragments.h"
#include "Mp4PlayablePrefix.h"
#include "VideoRepairFeature.h"
#include "repair_fuzz_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace data_repair;
    using namespace data_repair::features;
    const ByteBuffer bytes(data, data + size);
    const Atom moov = FindAtomAnywhere(bytes, "moov");
    if (moov.valid) {
        AnalyzeMp4PlayablePrefix(bytes, AtomBytes(bytes, moov), FindAtomAnywhere(bytes, "mdat"));
        FirstMisplacedAacSample(bytes, AtomBytes(bytes, moov));
        SurveyFragments(bytes, moov);
    }

    const repair_fuzz::InputFile input("in.mp4", data, size);
    RepairOptions options;
    options.input.path = input.path();
    options.overwrite = true;
    options.mode = size > 0 && (data[size - 1] & 1) ? RepairMode::Advanced : RepairMode::Quick;
    const VideoRepairFeature video;
    video.Analyze(options, nullptr);
    const RepairItemReport report = video.Repair(options, nullptr);
    std::string error;
    const ByteBuffer after = common::ReadBinaryFile(input.path(), &error);
    if (after != bytes)
        __builtin_trap();
    std::error_code ec;
    if (!report.primaryArtifact.path.empty())
        std::filesystem::remove(report.primaryArtifact.path, ec);
    return 0;
}
