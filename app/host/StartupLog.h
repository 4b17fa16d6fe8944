#pragma once

#include <QString>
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

// Whether a message that looks like a QML failure was seen.
bool qmlFailure();
void setQmlFailure();

} // namespace startupLog
} // namespace ovk
