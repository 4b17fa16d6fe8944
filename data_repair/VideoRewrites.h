// The video repairs that rewrite a file here rather than in a container
// handler of their own: the AVI checks and RIFF-size rewrite, and the
// Matroska, program-stream, KLV and raw-stream rewrites, each on its
// analyser's report.
#pragma once

#include <string>

#include "CommonTypes.h"

namespace data_repair::features {

// True when the RIFF size at offset 4 covers the file, or ends exactly where
// a further "RIFF" … "AVIX" chunk of a large file begins.
bool AviRiffSizeIsRight(ByteView bytes);
// The AVI findings, appended to the analysis report.
void CheckAvi(ByteView bytes, RepairItemReport& report);

RepairItemReport RewriteAvi(const RepairOptions& options, ByteView bytes, RepairItemReport report);
RepairItemReport RewriteMatroska(const RepairOptions& options, ByteView bytes);
RepairItemReport RewriteProgramStream(const RepairOptions& options, ByteView bytes);
RepairItemReport RewriteKlv(const RepairOptions& options, ByteView bytes, const std::string& fallbackFormat);
RepairItemReport RewriteRawStream(const RepairOptions& options, ByteView bytes);

} // namespace data_repair::features
