/*
 * Passes analysis and repair on to one held feature object, adding no checks of its own.
 */
#include "PhotoRepairImpl.h"

namespace data_repair::implementation {

RepairItemReport PhotoRepairImpl::Analyze(const RepairOptions& options, IProgress* progress)
{
    return feature_.Analyze(options, progress);
}

RepairItemReport PhotoRepairImpl::Repair(const RepairOptions& options, IProgress* progress)
{
    // Needs no prior Analyze call: GIF and JPEG repairs analyse the bytes themselves first.
    return feature_.Repair(options, progress);
}

} // namespace data_repair::implementation
