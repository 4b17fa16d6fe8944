#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <string>

namespace ovk {
class SystemCleanupController;
}

// cleanup-drive's steps and views of the installed-software and
// folder-migration modes:
//   apps                   uninstall ID           migrate-check DIR
//   migrate                rollback               load-receipt FILE
//   print apps|migration
// Lines:
//   app<TAB>ID<TAB>NAME<TAB>SIZETEXT<TAB>CANUNINSTALL<TAB>ICONSOURCE
//   uninstalled<TAB>ID<TAB>0|1<TAB>MESSAGE   (as each uninstall finishes)
//   migration<TAB>KEY<TAB>VALUE              (keys in order, bools true|false)
namespace cleanup_drive {

// A command-line argument with the escapes cleanup-cli writes (\t, \n,
// \\, \xHH) undone; false when an escape is malformed.
bool unescaped(const QString& text, QString& out);

// How many arguments the step takes; -1 when it is not one of these steps.
int appsArgumentCount(const QString& step);
bool appsStepValid(const QString& step, const QStringList& args, std::string& error);
// Runs a step that starts no operation and returns an empty call; for a
// step that starts one, returns the call that starts it.
std::function<void()> appsStep(ovk::SystemCleanupController& controller, const QString& step,
                               const QStringList& args);
bool isAppsView(const QString& view);
void printAppsView(const ovk::SystemCleanupController& controller, const QString& view);
// Prints an "uninstalled" line whenever an uninstall finishes.
void watchUninstalls(ovk::SystemCleanupController& controller);

} // namespace cleanup_drive
