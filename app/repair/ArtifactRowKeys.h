#pragma once

#include <QString>

namespace ovk {

// Keys of a stored output row that are never published to the page.
// The backend's kind token: a translated role no longer says "preview".
inline const QString kArtifactKindKey = QStringLiteral("kindToken");
// The output's path as the file system's bytes; the published path text
// cannot hold a name that is not UTF-8.
inline const QString kArtifactBytesKey = QStringLiteral("pathBytes");
// The folder, relative to a batch's root, that held the output's input.
inline const QString kArtifactSubfolderKey = QStringLiteral("subfolderBytes");
// The name of a batch output's input, as bytes: the output is saved under the
// name the input's own folder would give it.
inline const QString kArtifactInputNameKey = QStringLiteral("inputNameBytes");
// The outcome of the repair the output is the result of (a RepairOutcome);
// Unsettled for previews and other side outputs.
inline const QString kArtifactOutcomeKey = QStringLiteral("outcome");

} // namespace ovk
