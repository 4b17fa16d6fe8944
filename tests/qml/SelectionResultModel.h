/*
 * Keeps plain values that the test writes through properties and hands them back through the
 * overridden getters, so nothing is computed from real files. Calls that check categories go
 * through checkCategories, which logs the call, stores the new state and then raises the selection
 * revision. The checked count and size do not follow from such a call: the test has to set them
 * itself. The count and size setters announce each write, even one that repeats the old value.
 */
#pragma once

#include <QString>
#include <QVariantList>

#include "ResultModelStandIn.h"

// A found-file list seen only through its counts and categories: the test
// sets what the model would report (found, visible, checked, their size and
// the category rows) and reads back every selection call the page made, in
// order. A category check makes every category read as checked or clear,
// as the last call left them.
class SelectionResultModel : public ResultModelStandIn {
    Q_OBJECT
    Q_PROPERTY(int count READ count WRITE setCount NOTIFY countChanged)
    Q_PROPERTY(int visibleCount READ visibleCount WRITE setVisibleCount NOTIFY visibleCountChanged)
    Q_PROPERTY(int checkedCount READ checkedCount WRITE setCheckedCount NOTIFY selectionChanged)
    Q_PROPERTY(QString checkedSizeText READ checkedSizeText WRITE setCheckedSizeText NOTIFY selectionChanged)
    Q_PROPERTY(QVariantList directoryRows MEMBER m_directoryRows NOTIFY categoryRowsChanged)
    Q_PROPERTY(QVariantList typeRows MEMBER m_typeRows NOTIFY categoryRowsChanged)
    Q_PROPERTY(QVariantList calls MEMBER m_calls NOTIFY callsChanged)

public:
    int count() const override { return m_count; }
    int visibleCount() const override { return m_visibleCount; }
    int checkedCount() const override { return m_checkedCount; }
    QString checkedSizeText() const override { return m_checkedSizeText; }
    int selectionRevision() const override { return m_revision; }

    void setCount(int count)
    {
        m_count = count;
        emit countChanged();
    }
    void setVisibleCount(int count)
    {
        m_visibleCount = count;
        emit visibleCountChanged();
    }
    void setCheckedCount(int count)
    {
        m_checkedCount = count;
        selectionMoved();
    }
    void setCheckedSizeText(const QString& text)
    {
        m_checkedSizeText = text;
        selectionMoved();
    }

    QVariantList directoryCategories() override { return m_directoryRows; }
    QVariantList fileTypeCategories() override { return m_typeRows; }
    // Ignores which category is asked about: one flag answers for all of them, and a partial state
    // is never returned.
    int categoryCheckState(const QString&, const QString&, const QString&) const override
    {
        return m_categoriesChecked ? Qt::Checked : Qt::Unchecked;
    }

    void setFilter(const QString& mode, const QString& value) override { record("setFilter", {mode, value}); }
    // Is only logged: unlike the checking calls below, it leaves the category flag and the
    // revision as they are.
    void setVisibleChecked(bool checked) override { record("setVisibleChecked", {checked}); }
    void setAllChecked(bool checked) override { checkCategories("setAllChecked", {}, checked); }
    void setCheckedByDirectory(const QString& key, bool checked) override
    {
        checkCategories("setCheckedByDirectory", key, checked);
    }
    void setCheckedByTypeCategory(const QString& key, bool checked) override
    {
        checkCategories("setCheckedByTypeCategory", key, checked);
    }
    void setCheckedByExactType(const QString& key, bool checked) override
    {
        checkCategories("setCheckedByExactType", key, checked);
    }

signals:
    void categoryRowsChanged();
    void callsChanged();

private:
    // Puts the name in front of the arguments, so setFilter with "dir" and "a" is logged as
    // ["setFilter", "dir", "a"]. The QVariant wrapper keeps each call one nested entry; appending
    // the bare list would splice its items into m_calls.
    void record(const char* name, QVariantList call)
    {
        call.prepend(QString::fromLatin1(name));
        m_calls.append(QVariant(call));
        emit callsChanged();
    }
    // The flag is stored before selectionMoved, so a handler of selectionChanged that asks
    // categoryCheckState gets the new state.
    void checkCategories(const char* call, const QString& key, bool checked)
    {
        record(call, {key, checked});
        m_categoriesChecked = checked;
        selectionMoved();
    }
    // The revision rises before the signal, so a binding woken by it reads a new number.
    void selectionMoved()
    {
        ++m_revision;
        emit selectionChanged();
    }

    int m_count = 0;
    int m_visibleCount = 0;
    int m_checkedCount = 0;
    QString m_checkedSizeText = QStringLiteral("0 B");
    int m_revision = 0;
    bool m_categoriesChecked = false;
    QVariantList m_directoryRows;
    QVariantList m_typeRows;
    QVariantList m_calls;
};
