// The ASF handler of the video feature: diagnoses ASF, WMV and WMA files into
// findings and repairs them into a new file, borrowing a sample's header when
// the file lost its own, resynchronising a broken packet run, or cutting off
// junk before the header and a truncated tail.
#pragma once

#include "CommonTypes.h"

namespace data_repair::features {

// The first 16 bytes are the ASF Header Object GUID.
bool LooksAsf(ByteView bytes);
RepairItemReport AnalyzeAsfBytes(const RepairOptions& options, ByteView bytes);
RepairItemReport RepairAsfBytes(const RepairOptions& options, ByteView bytes);

} // namespace data_repair::features
