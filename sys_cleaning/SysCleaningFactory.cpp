/*
 * Binds the public interfaces to the feature classes: an object made here holds its own feature
 * and passes calls straight to it with their options and progress. The cleaning modes also hold an
 * engine, which LoadRules fills and which Analyze and Clean hand to the feature, so the three
 * calls belong on one object. The concrete types stay in an unnamed namespace, and callers reach
 * them through CreateSysCleaningFactory as interface pointers.
 */
#include "sys_cleaning/SysCleaningFactory.h"

#include "sys_cleaning/CleanupEngine.h"
#include "sys_cleaning/DeepCleanupFeature.h"
#include "sys_cleaning/DuplicateAnalysisFeature.h"
#include "sys_cleaning/DiskAnalysisFeature.h"
#include "sys_cleaning/OneClickCleanupFeature.h"
#include "sys_cleaning/PathMigrationFeature.h"
#include "sys_cleaning/PrivacyTraceCleanupFeature.h"
#include "sys_cleaning/SoftwareUninstallFeature.h"
#include "sys_cleaning/SystemSlimmingFeature.h"

namespace sys_cleaning::implementation {

namespace {

// A cleaning mode: its own engine (rules) and its feature.
template <class Interface, class Feature>
class CleaningModeImpl : public Interface {
public:
    // The rules go into this object's engine_, so load them on the same object that later analyses
    // and cleans.
    Result LoadRules(const std::string& rulesDirectory) override { return engine_.LoadRules(rulesDirectory); }
    AnalysisReport Analyze(const AnalyzeOptions& options, IProgress* progress) override
    {
        return feature_.Analyze(engine_, options, progress);
    }
    CleanReceipt Clean(const CleanPlan& plan, const CleanOptions& options, IProgress* progress) override
    {
        return feature_.Clean(engine_, plan, options, progress);
    }
    // Overrides the interface's fallback, which would send an rvalue plan to the const overload
    // and so copy its targets.
    CleanReceipt Clean(CleanPlan&& plan, const CleanOptions& options, IProgress* progress) override
    {
        // A named rvalue reference is an lvalue, so without std::move the feature could not take
        // the targets over.
        return feature_.Clean(engine_, std::move(plan), options, progress);
    }

protected:
    features::common::CleanupEngine engine_;
    // Protected rather than private because PrivacyTraceCleanupImpl calls its feature directly.
    Feature feature_;
};

using OneClickCleanupImpl = CleaningModeImpl<IOneClickCleanup, features::OneClickCleanupFeature>;
using DeepCleanupImpl = CleaningModeImpl<IDeepCleanup, features::DeepCleanupFeature>;
// A class rather than an alias like the other modes, since its interface has one more pure virtual
// method to fill in.
class PrivacyTraceCleanupImpl
    : public CleaningModeImpl<IPrivacyTraceCleanup, features::PrivacyTraceCleanupFeature> {
public:
    void SetClipboardProbe(std::shared_ptr<const features::IClipboardProbe> clipboard) override
    {
        feature_.SetClipboardProbe(std::move(clipboard));
    }
};
using SystemSlimmingImpl = CleaningModeImpl<ISystemSlimming, features::SystemSlimmingFeature>;

class DiskAnalysisImpl : public IDiskAnalysis {
public:
    DiskReport Analyze(const DiskAnalyzeOptions& options, IProgress* progress) override
    {
        return feature_.Analyze(options, progress);
    }

private:
    features::DiskAnalysisFeature feature_;
};

class DuplicateAnalysisImpl : public IDuplicateFileAnalysis {
public:
    DuplicateReport Analyze(const DuplicateOptions& options, IProgress* progress) override
    {
        return feature_.Analyze(options, progress);
    }

private:
    features::DuplicateAnalysisFeature feature_;
};

class SoftwareUninstallImpl : public ISoftwareUninstall {
public:
    std::vector<InstalledApp> Enumerate(const AppQueryOptions& options) override
    {
        return feature_.Enumerate(options);
    }
    UninstallReport Uninstall(const UninstallOptions& options, IProgress* progress) override
    {
        return feature_.Uninstall(options, progress);
    }

private:
    // Built with the default SoftwareUninstallSystem, so the program folders, the shortcut folders
    // and the superuser check are settled when this object is made, not at each call.
    features::SoftwareUninstallFeature feature_;
};

// The calls form a chain: the plan from BuildPlan goes into Execute, and the receipt from Execute
// goes into Rollback. The caller carries both between the calls.
class PathMigrationImpl : public IPathMigration {
public:
    MigrationPlan BuildPlan(const MigrationOptions& options) override { return feature_.BuildPlan(options); }
    MigrationReceipt Execute(const MigrationPlan& plan, IProgress* progress) override
    {
        return feature_.Execute(plan, progress);
    }
    Result Rollback(const MigrationReceipt& receipt, IProgress* progress) override
    {
        return feature_.Rollback(receipt, progress);
    }

private:
    features::PathMigrationFeature feature_;
};

// Has no fields, so its methods can be called in any order, and the objects they return don't
// refer to the factory and may outlive it.
class SysCleaningFactory : public ISysCleaningFactory {
public:
    std::unique_ptr<IOneClickCleanup> CreateOneClickCleanup() const override
    {
        return std::make_unique<OneClickCleanupImpl>();
    }
    std::unique_ptr<IDeepCleanup> CreateDeepCleanup() const override { return std::make_unique<DeepCleanupImpl>(); }
    std::unique_ptr<IPrivacyTraceCleanup> CreatePrivacyTraceCleanup() const override
    {
        return std::make_unique<PrivacyTraceCleanupImpl>();
    }
    std::unique_ptr<ISystemSlimming> CreateSystemSlimming() const override
    {
        return std::make_unique<SystemSlimmingImpl>();
    }
    std::unique_ptr<IDiskAnalysis> CreateDiskAnalysis() const override { return std::make_unique<DiskAnalysisImpl>(); }
    std::unique_ptr<IDuplicateFileAnalysis> CreateDuplicateFileAnalysis() const override
    {
        return std::make_unique<DuplicateAnalysisImpl>();
    }
    std::unique_ptr<ISoftwareUninstall> CreateSoftwareUninstall() const override
    {
        return std::make_unique<SoftwareUninstallImpl>();
    }
    std::unique_ptr<IPathMigration> CreatePathMigration() const override
    {
        return std::make_unique<PathMigrationImpl>();
    }
};

} // namespace

} // namespace sys_cleaning::implementation

namespace sys_cleaning {

std::unique_ptr<ISysCleaningFactory> CreateSysCleaningFactory()
{
    return std::make_unique<implementation::SysCleaningFactory>();
}

} // namespace sys_cleaning
