#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sys_cleaning/CommonTypes.h"

namespace sys_cleaning::features {
class IClipboardProbe;
}

namespace sys_cleaning {

// The cleaning modes share one face: load the rules, analyse, clean a plan.
class ICleaningMode {
public:
    virtual ~ICleaningMode() = default;
    virtual Result LoadRules(const std::string& rulesDirectory) = 0;
    virtual AnalysisReport Analyze(const AnalyzeOptions& options, IProgress* progress) = 0;
    virtual CleanReceipt Clean(const CleanPlan& plan, const CleanOptions& options, IProgress* progress) = 0;
    // The same clean of a plan the caller is done with: the receipt's items
    // may take its targets over instead of copying them.
    virtual CleanReceipt Clean(CleanPlan&& plan, const CleanOptions& options, IProgress* progress)
    {
        return Clean(static_cast<const CleanPlan&>(plan), options, progress);
    }
};

class IOneClickCleanup : public ICleaningMode {};
class IDeepCleanup : public ICleaningMode {};
class IPrivacyTraceCleanup : public ICleaningMode {
public:
    // Null: the clipboard is taken as holding nothing.
    virtual void SetClipboardProbe(std::shared_ptr<const features::IClipboardProbe> clipboard) = 0;
};
class ISystemSlimming : public ICleaningMode {};

class IDiskAnalysis {
public:
    virtual ~IDiskAnalysis() = default;
    virtual DiskReport Analyze(const DiskAnalyzeOptions& options, IProgress* progress) = 0;
};

class IDuplicateFileAnalysis {
public:
    virtual ~IDuplicateFileAnalysis() = default;
    virtual DuplicateReport Analyze(const DuplicateOptions& options, IProgress* progress) = 0;
};

class ISoftwareUninstall {
public:
    virtual ~ISoftwareUninstall() = default;
    virtual std::vector<InstalledApp> Enumerate(const AppQueryOptions& options) = 0;
    virtual UninstallReport Uninstall(const UninstallOptions& options, IProgress* progress) = 0;
};

class IPathMigration {
public:
    virtual ~IPathMigration() = default;
    virtual MigrationPlan BuildPlan(const MigrationOptions& options) = 0;
    virtual MigrationReceipt Execute(const MigrationPlan& plan, IProgress* progress) = 0;
    virtual Result Rollback(const MigrationReceipt& receipt, IProgress* progress) = 0;
};

// Every create call returns a new object that the caller owns.
class ISysCleaningFactory {
public:
    virtual ~ISysCleaningFactory() = default;
    virtual std::unique_ptr<IOneClickCleanup> CreateOneClickCleanup() const = 0;
    virtual std::unique_ptr<IDeepCleanup> CreateDeepCleanup() const = 0;
    virtual std::unique_ptr<IPrivacyTraceCleanup> CreatePrivacyTraceCleanup() const = 0;
    virtual std::unique_ptr<ISystemSlimming> CreateSystemSlimming() const = 0;
    virtual std::unique_ptr<IDiskAnalysis> CreateDiskAnalysis() const = 0;
    virtual std::unique_ptr<IDuplicateFileAnalysis> CreateDuplicateFileAnalysis() const = 0;
    virtual std::unique_ptr<ISoftwareUninstall> CreateSoftwareUninstall() const = 0;
    virtual std::unique_ptr<IPathMigration> CreatePathMigration() const = 0;
};

std::unique_ptr<ISysCleaningFactory> CreateSysCleaningFactory();

} // namespace sys_cleaning
