#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>

#include "recovery/OfficeContent.h"

namespace recovery {

// Shared by a preview and its workers: the owner raises the value to abandon
// the work; a worker started with another value stops. A null token never
// cancels.
using PreviewCancelToken = std::shared_ptr<std::atomic<quint32>>;

// Reads a legacy binary office document (OLE2 compound file) through the
// document-preview helper in the folder "document-preview" beside the program.
// Blocks its thread while the helper runs; needs no event loop. Fills only
// `pages`, `error` and `notice`; a cancelled request yields an empty result.
OfficeContent readLegacyOfficeContent(const QByteArray& data, const PreviewCancelToken& token, quint32 tokenValue);

// The same with the helper folder given, so that a test can point it at a
// helper of its own.
OfficeContent readLegacyOfficeContent(const QByteArray& data, const PreviewCancelToken& token, quint32 tokenValue,
                                      const QString& helperFolder);

} // namespace recovery
