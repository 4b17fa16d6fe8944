/*
 * Forwards both calls, with their arguments and reports, to one feature object held by value,
 * adding no checks.
 */
#include "AiEnhancementImpl.h"

namespace data_repair::implementation {

RepairItemReport AiEnhancementImpl::Analyze(const AiEnhancementOptions& options, IProgress* progress)
{
    return feature_.Analyze(options, progress);
}

RepairItemReport AiEnhancementImpl::Enhance(const AiEnhancementOptions& options, IProgress* progress)
{
    return feature_.Enhance(options, progress);
}

} // namespace data_repair::implementation
