// The ASF handler of the video feature: diagnoses ASF, WMV and WMA files into
// findings and repairs them into a new file, borrowing a sample's header when
// the file lost its own, resynchronising a broken packet run, or cutting off
// junk before the header and a truncated tail.
#pragma once

#include <optional>

#include "CommonTypes.h"

namespace data_repair::features {

// The first 16 bytes are the ASF Header Object GUID.
bool LooksAsf(ByteView bytes);
RepairItemReport AnalyzeAsfBytes(const RepairOptions& options, ByteView bytes);
RepairItemReport RepairAsfBytes(const RepairOptions& options, ByteView bytes);
// The analysis of an ASF file whose header starts it, read in blocks instead
// of mapped: the report AnalyzeAsfBytes gives over its bytes. None when the
// file cannot be read so or the analysis would have to search it (no header at
// its start, a Data Object elsewhere, a packet out of place): the caller
// then runs AnalyzeAsfBytes.
std::optional<RepairItemReport> AnalyzeAsfFile(const RepairOptions& options);

} // namespace data_repair::features
