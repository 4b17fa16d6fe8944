/*
 * Tells the outcome of a repair by running it as a trial when the analysis found damage, and
 * otherwise by taking the analysis's own outcome.
 */
#include "RepairForecast.h"

#include <algorithm>
#include <exception>

#include "CoreUtil.h"
#include "RepairReport.h"
#include "platform/PrivateScratchFolder.h"

namespace data_repair {

bool AnalysisFoundDamage(const RepairItemReport& analysis)
{
    // An analysis already settled as partial does not count here, whatever its findings name.
    return analysis.mode == RepairMode::AnalyzeOnly && common::OutcomeOf(analysis) == RepairOutcome::Unchanged &&
           std::any_of(analysis.findings.begin(), analysis.findings.end(), common::IsDamage);
}

RepairForecast ForeseeRepair(const RepairItemReport& analysis, const TrialRepair& repair)
{
    RepairForecast forecast;
    if (!AnalysisFoundDamage(analysis)) {
        forecast.foreseenOutcome = common::OutcomeOf(analysis);
        return forecast;
    }
    const vemtra::platform::PrivateScratchFolder folder("vemtra-repair-trial");
    // Without a folder the trial is not run elsewhere: the outcome stays unsettled and problem
    // says why.
    if (folder.path().empty()) {
        forecast.problem = common::WithReason("no private temporary folder for a trial repair", folder.error());
        return forecast;
    }
    try {
        forecast.foreseenOutcome = common::OutcomeOf(repair(folder.path()));
    } catch (const std::exception&) {
        // A run of the repair fails such a file's item the same way.
        forecast.foreseenOutcome = RepairOutcome::Failed;
    }
    return forecast;
}

} // namespace data_repair
