#pragma once

#include "app/cleanup/CleanupResultModel.h"
#include "app/common/ListGrowth.h"

#include <QList>
#include <QObject>
#include <QVariant>
#include <QVariantList>

namespace ovk {

// The cleanup result list of the review states, and of the page's tests: it
// holds the rows that the cleanup controller would hold and shows them
// through a real CleanupResultModel, checking rows by the controller's rules,
// so that a stand-in controller's table filters, groups, counts and repaints
// as the real one does.
class ReviewCleanupRows : public QObject {
    Q_OBJECT
    Q_PROPERTY(ovk::CleanupResultModel* model READ model CONSTANT)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    Q_PROPERTY(bool receipt READ receipt NOTIFY rowsChanged)

public:
    explicit ReviewCleanupRows(QObject* parent = nullptr);

    CleanupResultModel* model() const { return m_model; }
    // A copy shares the list until the next change, which then copies every
    // row: nothing should hold one while a live scan appends.
    QVariantList rows() const { return m_rows; }
    bool receipt() const { return m_receipt; }

    // Replaces the rows: analysis rows, or receipt rows when `receipt`.
    Q_INVOKABLE void setRows(const QVariantList& rows, bool receipt);
    // Adds rows at the end, as a live scan does.
    Q_INVOKABLE void appendRows(const QVariantList& rows);
    // As the controller: only a selectable row of an analysis, and only a
    // real change, is stored; a refused request returns false.
    Q_INVOKABLE bool setChecked(int row, bool checked);
    Q_INVOKABLE void setAllChecked(bool checked);

signals:
    void rowsChanged();

private:
    QList<QVariant> m_rows;
    ListGrowth<QVariant> m_rowsGrowth;
    bool m_receipt = false;
    CleanupResultModel* m_model;
};

} // namespace ovk
