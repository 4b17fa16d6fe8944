// Diagnosis and repair of video files. MP4-family files (MP4, MOV, 3GP, M4V,
// INSV) are rewritten as ftyp, moov, mdat; data that matches no container
// takes the same path. Every output is a new file; the input and the sample
// are only read.
#pragma once

#include <string>

#include "CommonTypes.h"

namespace data_repair::features {

class VideoRepairFeature {
public:
    RepairItemReport Analyze(const RepairOptions& options, IProgress* progress) const;
    RepairItemReport Repair(const RepairOptions& options, IProgress* progress) const;
};

RepairItemReport AnalyzeVideoBytes(const RepairOptions& options, const ByteBuffer& bytes);
// format, unless it is empty or "unknown".
std::string OutputVideoExtension(const std::string& format, const std::string& fallback);

} // namespace data_repair::features
