#pragma once

#include <QList>
#include <QString>
#include <QTypeInfo>
#include <QtGlobal>

namespace ovk {

// One row of the cleaning modes' result table, as plain data: an item of a
// clean plan or an item of a receipt. Rows are made on a worker and hold
// only what the table's index reads (folder, category, size, the checks) and
// what its texts are made from when a view asks; the repeated texts (rule,
// category, root, note) are shared between rows. See CleanupItemRows for the
// maps a view reads.
struct CleanupRow {
    enum class Kind : quint8 { Item, Receipt };
    // Why the user could not remove the item, told before the clean.
    enum class Right : quint8 { Allowed, NeedsRoot, OtherUsersFile };

    QString path;
    // The folder it is listed under: the item itself when it is a folder,
    // else the root its rule walked (empty for registry and system items).
    QString directory;
    QString category;
    QString ruleId;
    QString displayName;
    QString sourceRoot;
    QString pattern;
    // The backend's note (item) or message (receipt), untranslated.
    QString note;
    QString backupPath;
    quint64 size = 0;
    // Receipt rows: the item's size before the clean (`size` is what it freed).
    quint64 originalSize = 0;
    quint64 lastUsedSeconds = 0;
    quint32 confidence = 100;
    Kind kind = Kind::Item;
    Right right = Right::Allowed;
    quint8 action = 0;
    quint8 risk = 0;
    bool selectable = false;
    bool checked = false;
    bool indexMaintenance = false;
    bool sizeKnown = true;
    bool sizePartial = false;
    bool requiresElevation = false;
    bool protectedByPolicy = false;
    // Receipt rows.
    bool ok = false;
    bool skipped = false;
};

using CleanupRowList = QList<CleanupRow>;

} // namespace ovk

// Its texts are relocatable, so is the row: a growing list moves its rows as
// bytes rather than one by one.
Q_DECLARE_TYPEINFO(ovk::CleanupRow, Q_RELOCATABLE_TYPE);
