#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace recovery {

// What the office readers hand to the preview: either `error`, or a snapshot
// (image or PDF bytes carried by the document), or HTML pages.
struct OfficeContent {
    QStringList pages;
    QString error;
    QString notice;
    QByteArray snapshot;
    QString snapshotKind; // "image" or "pdf"
};

// Reads a ZIP-based office document (Office Open XML, OpenDocument, iWork)
// through a bounded reader that never runs anything the document contains.
// `extension` is the lower-case suffix without the dot.
OfficeContent readOfficeContent(const QByteArray& data, const QString& extension, bool preferThumbnail);

// Page builders: every page is one complete HTML document of the one page
// template; document text is always escaped. `error` is never null; it is
// replaced on an XML error and left alone on success.
QStringList paginateParagraphs(const QStringList& paragraphs);
QStringList extractSharedStrings(const QByteArray& xml, QString* error);
QString spreadsheetPage(const QByteArray& xml, const QStringList& sharedStrings, const QString& title,
                        QString* error);
QString presentationPage(const QByteArray& xml, int number, QString* error);

} // namespace recovery
