/*
 * Forwards both calls to the one feature_ member, so whatever state it holds is shared by Analyze
 * and Repair.
 */
#include "AudioRepairImpl.h"

namespace data_repair::implementation {

RepairItemReport AudioRepairImpl::Analyze(const RepairOptions& options, IProgress* progress)
{
    return feature_.Analyze(options, progress);
}

RepairItemReport AudioRepairImpl::Repair(const RepairOptions& options, IProgress* progress)
{
    return feature_.Repair(options, progress);
}

} // namespace data_repair::implementation
