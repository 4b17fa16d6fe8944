#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace ovk {

// The process-wide start-up log: every Qt message of any thread, one line
// each, once the file is open.
namespace startupLog {

// "<AppDataLocation>/logs/client-yyyyMMdd-HHmmss.log"; makes the folder.
QString defaultPath();
// Opens the log (never through a link, never someone else's file) and, only
// when that worked, installs the message handler. Returns whether it did.
bool open(const QString& path);
bool isOpen();

void startupMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

// Whether a message that looks like a QML failure was seen, and what each
// failure was, led by the context it happened in (a review state).
bool qmlFailure();
void setQmlFailure(const QString& reason);
QStringList qmlFailureReasons();
void setFailureContext(const QString& context);
// Marks failures from messages even where no log file is open.
void watchForQmlFailures();

} // namespace startupLog
} // namespace ovk
