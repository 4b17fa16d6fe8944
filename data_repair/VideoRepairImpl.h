// Hands IVideoRepair calls to the video feature unchanged.
#pragma once

#include "VideoRepairFeature.h"

namespace data_repair::implementation {

class VideoRepairImpl final : public IVideoRepair {
public:
    RepairItemReport Analyze(const RepairOptions& options, IProgress* progress) override;
    RepairItemReport Repair(const RepairOptions& options, IProgress* progress) override;

private:
    features::VideoRepairFeature feature_;
};

} // namespace data_repair::implementation
