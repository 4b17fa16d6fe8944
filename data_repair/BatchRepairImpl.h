// Hands IBatchRepair calls to the batch feature unchanged.
#pragma once

#include "BatchRepairFeature.h"

namespace data_repair::implementation {

class BatchRepairImpl final : public IBatchRepair {
public:
    RepairBatchReport Analyze(const BatchRepairOptions& options, IProgress* progress) override;
    RepairBatchReport Repair(const BatchRepairOptions& options, IProgress* progress) override;

private:
    features::BatchRepairFeature feature_;
};

} // namespace data_repair::implementation
