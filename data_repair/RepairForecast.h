// What a repair of a file would come to, told by an analysis. The findings
// alone cannot say whether a repair restores the file whole, keeps only part
// of it or fails, so for a file found damaged the repair is run for real,
// into a private temporary folder that goes afterwards, also when a signal
// ends the process meanwhile: the input is only read and no output is left
// anywhere. A file found whole costs no repair.
#pragma once

#include <functional>
#include <string>

#include "CommonTypes.h"

namespace data_repair {

struct RepairForecast {
    // unchanged for a file found whole, failed for a failed analysis, else
    // the outcome of the trial repair; unsettled when no trial could be made.
    RepairOutcome foreseenOutcome = RepairOutcome::Unsettled;
    // Why no trial could be made; empty when one was, or none was needed.
    std::string problem;
};

// The repair a forecast tries: the analysed file's, with its outputs written
// in outputDirectory.
using TrialRepair = std::function<RepairItemReport(const std::string& outputDirectory)>;

// Whether an analysis found damage a repair would have to act on: it did
// not fail, and a finding names damage rather than an observation.
bool AnalysisFoundDamage(const RepairItemReport& analysis);

RepairForecast ForeseeRepair(const RepairItemReport& analysis, const TrialRepair& repair);

} // namespace data_repair
