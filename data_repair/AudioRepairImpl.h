// Hands IAudioRepair calls to the audio feature unchanged.
#pragma once

#include "AudioRepairFeature.h"

namespace data_repair::implementation {

class AudioRepairImpl final : public IAudioRepair {
public:
    RepairItemReport Analyze(const RepairOptions& options, IProgress* progress) override;
    RepairItemReport Repair(const RepairOptions& options, IProgress* progress) override;

private:
    features::AudioRepairFeature feature_;
};

} // namespace data_repair::implementation
