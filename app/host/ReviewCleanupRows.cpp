/*
 * Keeps the rows as a list of maps whose address the model receives. Each change is made in the
 * list first, then reported to the model, and rowsChanged comes last.
 */
#include "app/host/ReviewCleanupRows.h"

#include <QVariantMap>

#include "app/common/ListGrowth.h"

namespace ovk {

namespace {
const QString kCheckedKey = QStringLiteral("checked");
const QString kSelectableKey = QStringLiteral("selectable");
} // namespace

ReviewCleanupRows::ReviewCleanupRows(QObject* parent)
    : QObject(parent)
    , m_model(new CleanupResultModel(this))
{
    m_model->resetRows(&m_rows, false);
}

void ReviewCleanupRows::setRows(const QVariantList& rows, bool receipt)
{
    m_rows = rows;
    m_receipt = receipt;
    m_model->resetRows(&m_rows, receipt);
    emit rowsChanged();
}

void ReviewCleanupRows::appendRows(const QVariantList& rows)
{
    if (rows.isEmpty())
        return;
    // Room is reserved through the growth helper before the rows are appended.
    m_rowsGrowth.reserve(m_rows, rows.size());
    m_rows.append(rows);
    m_model->appendRows();
    emit rowsChanged();
}

bool ReviewCleanupRows::setChecked(int row, bool checked)
{
    if (m_receipt || row < 0 || row >= m_rows.size())
        return false;
    // This is a copy of the row, so the change must be stored back. A row without the "selectable"
    // key counts as not selectable.
    QVariantMap changed = m_rows.at(row).toMap();
    if (!changed.value(kSelectableKey).toBool() || changed.value(kCheckedKey).toBool() == checked)
        return false;
    changed.insert(kCheckedKey, checked);
    m_rows[row] = changed;
    m_model->selectionChanged(row, !checked, checked);
    emit rowsChanged();
    return true;
}

void ReviewCleanupRows::setAllChecked(bool checked)
{
    if (m_receipt)
        return;
    for (QVariant& value : m_rows) {
        QVariantMap row = value.toMap();
        if (row.value(kSelectableKey).toBool() && row.value(kCheckedKey).toBool() != checked) {
            row.insert(kCheckedKey, checked);
            value = row;
        }
    }
    // One refresh covers the whole pass, in place of a selectionChanged() call for each row.
    m_model->refreshSelection();
    emit rowsChanged();
}

} // namespace ovk
