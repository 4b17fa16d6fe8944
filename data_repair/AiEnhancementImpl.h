// Hands IAiEnhancement calls to the enhancement feature unchanged.
#pragma once

#include "AiEnhancementFeature.h"

namespace data_repair::implementation {

class AiEnhancementImpl final : public IAiEnhancement {
public:
    RepairItemReport Analyze(const AiEnhancementOptions& options, IProgress* progress) override;
    RepairItemReport Enhance(const AiEnhancementOptions& options, IProgress* progress) override;

private:
    features::AiEnhancementFeature feature_;
};

} // namespace data_repair::implementation
