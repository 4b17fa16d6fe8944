/*
 * Forwards batch analysis and repair to the feature object it holds and returns that feature's
 * report as it comes.
 */
#include "BatchRepairImpl.h"

namespace data_repair::implementation {

RepairBatchReport BatchRepairImpl::Analyze(const BatchRepairOptions& options, IProgress* progress)
{
    return feature_.Analyze(options, progress);
}

RepairBatchReport BatchRepairImpl::Repair(const BatchRepairOptions& options, IProgress* progress)
{
    return feature_.Repair(options, progress);
}

} // namespace data_repair::implementation
