#pragma once

#include <QObject>
#include <QVariantList>

namespace ovk {

class DirectorySelectionModel;
class DiskAnalysisModel;
class DuplicateResultModel;

// The disk and duplicate models of the review states: a made-up home folder
// analysed into a real disk snapshot with its type rows, three duplicate
// groups with a kept and a checked copy, and the folder tree of the search
// locations. The review fixtures' cleanup stand-in shows them, so the panels
// fill, filter and sort as they do on the controller's models.
class ReviewCleanupModels : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* diskAnalysisModel READ diskAnalysisModel CONSTANT)
    Q_PROPERTY(QObject* duplicateResultModel READ duplicateResultModel CONSTANT)
    Q_PROPERTY(QObject* duplicateDirectoryModel READ duplicateDirectoryModel CONSTANT)
    Q_PROPERTY(QVariantList extensionItems READ extensionItems CONSTANT)
    Q_PROPERTY(QVariantList duplicateGroups READ duplicateGroups CONSTANT)

public:
    explicit ReviewCleanupModels(QObject* parent = nullptr);

    QObject* diskAnalysisModel() const;
    QObject* duplicateResultModel() const;
    QObject* duplicateDirectoryModel() const;
    QVariantList extensionItems() const { return m_extensionItems; }
    QVariantList duplicateGroups() const { return m_duplicateGroups; }

    // Back to the first state: the home folder's root current, the one
    // checked copy, every group open.
    Q_INVOKABLE void reset();

private:
    DiskAnalysisModel* m_disk;
    DuplicateResultModel* m_duplicates;
    DirectorySelectionModel* m_folders;
    QVariantList m_extensionItems;
    QVariantList m_duplicateGroups;
};

} // namespace ovk
