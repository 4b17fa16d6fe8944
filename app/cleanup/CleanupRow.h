#pragma once

#include <QList>
#include <QString>
#include <QTypeInfo>
#include <QtGlobal>
#include <memory>

namespace ovk {

// The texts that every item one rule found under one root shares: made
// once per rule and root, and pointed at by each of its rows.
struct CleanupRowTexts {
    QString ruleId;
    QString displayName;
    QString category;
    QString sourceRoot;
    QString pattern;

    // The texts of a row that names none.
    static const std::shared_ptr<const CleanupRowTexts>& none()
    {
        static const auto empty = std::make_shared<const CleanupRowTexts>();
        return empty;
    }
};

// One row of the cleaning modes' result table, as plain data: an item of a
// clean plan or an item of a receipt. Rows are made on a worker and hold
// only what the table's index reads (folder, category, size, the checks) and
// what its texts are made from when a view asks; the texts of its rule are
// shared with the rule's other rows, so a row stays small however many a
// scan finds. See CleanupItemRows for the maps a view reads.
struct CleanupRow {
    enum class Kind : quint8 { Item, Receipt };
    // Why the user could not remove the item, told before the clean.
    enum class Right : quint8 { Allowed, NeedsRoot, OtherUsersFile };

    QString path;
    // The backend's note (item) or message (receipt), untranslated.
    QString note;
    QString backupPath;
    std::shared_ptr<const CleanupRowTexts> texts = CleanupRowTexts::none();
    quint64 size = 0;
    // Receipt rows: the item's size before the clean (`size` is what it freed).
    quint64 originalSize = 0;
    // Receipt rows: what comes back only once other programs close files of
    // the item they still hold open.
    quint64 freedLater = 0;
    quint64 lastUsedSeconds = 0;
    quint32 confidence = 100;
    Kind kind = Kind::Item;
    Right right = Right::Allowed;
    quint8 action = 0;
    quint8 risk = 0;
    // Whether the item is a folder, listed under itself.
    bool folderItem = false;
    bool selectable = false;
    bool checked = false;
    bool indexMaintenance = false;
    bool sizeKnown = true;
    bool sizePartial = false;
    bool requiresElevation = false;
    bool protectedByPolicy = false;
    // An entry its rule found among many alike (a Trash entry): titled by
    // its own name, which the display name holds, not by its rule.
    bool namedEntry = false;
    // Receipt rows.
    bool ok = false;
    bool skipped = false;
    bool partial = false;

    // The folder it is listed under: the item itself when it is a folder,
    // else the root its rule walked (empty for registry and system items).
    const QString& directory() const { return folderItem ? path : texts->sourceRoot; }
};

using CleanupRowList = QList<CleanupRow>;

} // namespace ovk

// Its texts and its shared pointer are relocatable, so is the row: a growing
// list moves its rows as bytes rather than one by one.
Q_DECLARE_TYPEINFO(ovk::CleanupRow, Q_RELOCATABLE_TYPE);
