/*
 * Runs analysis and repair on one feature object, held by value and so living as long as its
 * owner.
 */
#include "DocumentRepairImpl.h"

namespace data_repair::implementation {

RepairItemReport DocumentRepairImpl::Analyze(const RepairOptions& options, IProgress* progress)
{
    // A null progress is passed on as it is.
    return feature_.Analyze(options, progress);
}

RepairItemReport DocumentRepairImpl::Repair(const RepairOptions& options, IProgress* progress)
{
    return feature_.Repair(options, progress);
}

} // namespace data_repair::implementation
