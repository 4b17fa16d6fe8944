/*
 * Serves a QVariantList of QVariantMap rows to a view, turning a role into a map key at each read.
 * update() puts the new list in place between the signals for the difference in length, then
 * compares old and new over the length they share and reports a single range of changed rows. The
 * role numbers, the key table and the loop over roles all rest on the order of the Role enum, from
 * DirectoryRole to DetailTextRole.
 */
#include "app/cleanup/CleanupDirectoryListModel.h"

#include <QVariantMap>
#include <algorithm>

namespace ovk {

namespace {

// The table is indexed by the distance from DirectoryRole, so its order must match the enum:
// CountRole lies 2 further and gives "count". There is no range check here; data() rejects other
// roles before it calls, and update() loops over the valid ones.
const QString& keyOf(int role)
{
    static const QString keys[] = {QStringLiteral("directory"), QStringLiteral("title"), QStringLiteral("count"),
                                   QStringLiteral("sizeText"), QStringLiteral("displayText"), QStringLiteral("detailText")};
    return keys[role - CleanupDirectoryListModel::DirectoryRole];
}

// Rows the result model kept from its last list are the very same maps.
bool sameRow(const QVariant& a, const QVariant& b)
{
    // The casts below read the variant's storage directly, which is valid only when both really
    // hold a QVariantMap.
    if (a.metaType() != QMetaType::fromType<QVariantMap>() || b.metaType() != QMetaType::fromType<QVariantMap>())
        return a == b;
    const auto& left = *static_cast<const QVariantMap*>(a.constData());
    const auto& right = *static_cast<const QVariantMap*>(b.constData());
    // Maps that share their data are settled by a pointer comparison; the key by key comparison
    // runs only for separate ones.
    return left.isSharedWith(right) || left == right;
}

} // namespace

CleanupDirectoryListModel::CleanupDirectoryListModel(QObject* parent) : QAbstractListModel(parent) {}

int CleanupDirectoryListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant CleanupDirectoryListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_items.size() || role < DirectoryRole || role > DetailTextRole)
        return {};
    const QVariant& item = m_items.at(index.row());
    if (item.metaType() != QMetaType::fromType<QVariantMap>())
        return {};
    const QVariant value = static_cast<const QVariantMap*>(item.constData())->value(keyOf(role));
    if (role == CountRole)
        return value.toInt();
    return value.toString();
}

QHash<int, QByteArray> CleanupDirectoryListModel::roleNames() const
{
    return {{DirectoryRole, "directory"},
            {TitleRole, "title"},
            {CountRole, "count"},
            {SizeTextRole, "sizeText"},
            {DisplayTextRole, "displayText"},
            {DetailTextRole, "detailText"}};
}

void CleanupDirectoryListModel::update(const QVariantList& items)
{
    const qsizetype before = m_items.size();
    const qsizetype after = items.size();
    // A shared copy, not a deep one; it keeps the old rows for the comparison after m_items is
    // replaced.
    QVariantList previous = m_items;
    if (after > before) {
        // Going from 3 rows to 5 announces rows 3 to 4. The new list must be in place before
        // endInsertRows(), since views read the added rows from then on.
        beginInsertRows({}, int(before), int(after - 1));
        m_items = items;
        endInsertRows();
    } else if (after < before) {
        beginRemoveRows({}, int(after), int(before - 1));
        m_items = items;
        endRemoveRows();
    } else {
        m_items = items;
    }
    // The rows both lists have: one change from the first that differs to
    // the last that does, naming the keys that differ, so that a row reads
    // again only what a batch changed (its count and size, mostly).
    const qsizetype common = std::min(before, after);
    // If rows 1 and 3 of 5 differ, first stops at 1 and last at 3, and the unchanged row 2 is
    // reported with them. The backward search needs no test below first, as that row is known to
    // differ.
    qsizetype first = 0;
    while (first < common && sameRow(previous.at(first), m_items.at(first)))
        ++first;
    if (first == common)
        return;
    qsizetype last = common - 1;
    while (last > first && sameRow(previous.at(last), m_items.at(last)))
        --last;
    QList<int> roles;
    for (int role = DirectoryRole; role <= DetailTextRole; ++role) {
        for (qsizetype row = first; row <= last; ++row) {
            if (previous.at(row).toMap().value(keyOf(role)) != m_items.at(row).toMap().value(keyOf(role))) {
                roles.append(role);
                break;
            }
        }
    }
    // If the rows differ only in keys without a role, roles is empty, which Qt takes to mean that
    // all roles may have changed.
    emit dataChanged(index(int(first)), index(int(last)), roles);
}

} // namespace ovk
