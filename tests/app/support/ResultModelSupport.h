/*
 * Makes found-file records for result model tests and reads a model back in view order, as source
 * rows or as sizes, so that a test can compare the order with a plain list.
 */
#pragma once

#include <QList>
#include <QString>
#include <atomic>

#include "app/recovery/RecoveryRecords.h"
#include "app/recovery/RecoveryResultModel.h"

namespace resultmodel {

// A found file with a fresh, unique file ID.
inline ovk::RecoveryFileItem file(const QString& name, const QString& path, quint64 size, const QString& type = {},
                                  const QString& time = QStringLiteral("-"), bool checked = false)
{
    // One counter serves the whole program, and the atomic step keeps IDs distinct across threads:
    // 0x1000, then 0x1010. They point at no object and must not be dereferenced.
    static std::atomic<quintptr> nextId{0x1000};
    ovk::RecoveryFileItem item;
    item.fileId = reinterpret_cast<void*>(nextId.fetch_add(16));
    item.name = name;
    item.path = path;
    item.size = size;
    item.type = type;
    item.modifiedTime = time;
    item.checked = checked;
    return item;
}

// The source rows of the view, in view order.
inline QList<int> viewRows(const ovk::RecoveryResultModel& model)
{
    QList<int> rows;
    for (int row = 0; row < model.rowCount(); ++row)
        rows.append(model.sourceRow(row));
    return rows;
}

// The sizes in view order; distinct sizes let a test tell the files apart.
inline QList<quint64> viewSizes(const ovk::RecoveryResultModel& model)
{
    QList<quint64> sizes;
    for (int row = 0; row < model.rowCount(); ++row)
        sizes.append(model.itemAt(row).size);
    return sizes;
}

} // namespace resultmodel
