#pragma once

// The disk and duplicate steps of cleanup-drive:
//   dup-roots P,...          dup-option KEY=VALUE     min-size TEXT
//   keep-policy NAME         same-name on|off         dup-check all|none
//   dup-check P on|off       keep P                   delete-duplicates
//   print top|types|large|tree|volumes|locations|duplicates
//   print folder P
// The disk mode's analysis is the common `analyze` step.

#include <QString>
#include <QStringList>
#include <functional>
#include <string>

namespace ovk {
class SystemCleanupController;
}

namespace cleanup_drive {

// Arguments a step of this set takes; -1 when the step is not one of them.
int diskStepArgumentCount(const QString& step, const QStringList& rest);
// Checks the arguments of a step of this set; true for other steps.
bool validDiskStep(const QString& step, const QStringList& args, std::string& error);
// Whether `print VIEW` is one of this set's views.
bool isDiskView(const QString& view);

// Runs an operation step the way the driver runs every operation: starts it,
// waits, prints its done line; returns the step's exit status.
using Operation = std::function<int(const QString& name, const std::function<void()>& start)>;

// Runs a step of this set; false when the step is not one of them.
bool runDiskStep(ovk::SystemCleanupController& controller, const QString& step, const QStringList& args,
                 const Operation& operation, int& outcome);

} // namespace cleanup_drive
