// Hands IDocumentRepair calls to the document and archive feature unchanged.
#pragma once

#include "DocumentRepairFeature.h"

namespace data_repair::implementation {

class DocumentRepairImpl final : public IDocumentRepair {
public:
    RepairItemReport Analyze(const RepairOptions& options, IProgress* progress) override;
    RepairItemReport Repair(const RepairOptions& options, IProgress* progress) override;

private:
    features::DocumentRepairFeature feature_;
};

} // namespace data_repair::implementation
