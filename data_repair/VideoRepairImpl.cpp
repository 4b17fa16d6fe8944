/*
 * Both calls reach the same feature_ object, whose report returns as is; a null progress is passed
 * on unchecked.
 */
#include "VideoRepairImpl.h"

namespace data_repair::implementation {

RepairItemReport VideoRepairImpl::Analyze(const RepairOptions& options, IProgress* progress)
{
    return feature_.Analyze(options, progress);
}

RepairItemReport VideoRepairImpl::Repair(const RepairOptions& options, IProgress* progress)
{
    return feature_.Repair(options, progress);
}

} // namespace data_repair::implementation
