// Hands IPhotoRepair calls to the photo feature unchanged.
#pragma once

#include "PhotoRepairFeature.h"

namespace data_repair::implementation {

class PhotoRepairImpl final : public IPhotoRepair {
public:
    RepairItemReport Analyze(const RepairOptions& options, IProgress* progress) override;
    RepairItemReport Repair(const RepairOptions& options, IProgress* progress) override;

private:
    features::PhotoRepairFeature feature_;
};

} // namespace data_repair::implementation
