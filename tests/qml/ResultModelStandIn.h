/*
 * Gives QML an empty list model with neutral answers, to be overridden where a test needs more.
 * Property reads and invokable calls go through the base class's meta-object and reach an override
 * by virtual dispatch. The setters here change and emit nothing, so a derived model must send the
 * signals itself once its data has changed.
 */
#pragma once

#include <QAbstractListModel>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

// Every member the recovery result model shows QML, answering as a list with
// nothing found, checked or grouped. The tests' scripted lists derive from
// it and replace what they script, so that the recovery pages call only
// what the program's model has and find everything it has.
class ResultModelStandIn : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(int visibleCount READ visibleCount NOTIFY visibleCountChanged)
    Q_PROPERTY(int checkedCount READ checkedCount NOTIFY selectionChanged)
    Q_PROPERTY(qulonglong checkedSize READ checkedSize NOTIFY selectionChanged)
    Q_PROPERTY(QString checkedSizeText READ checkedSizeText NOTIFY selectionChanged)
    Q_PROPERTY(QString totalSizeText READ totalSizeText NOTIFY totalSizeChanged)
    Q_PROPERTY(qulonglong totalSize READ totalSize NOTIFY totalSizeChanged)
    Q_PROPERTY(int selectionRevision READ selectionRevision NOTIFY selectionChanged)

public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& = {}) const override { return 0; }
    QVariant data(const QModelIndex&, int) const override { return {}; }

    // Independent of rowCount: a derived list has to override the counts as well, with
    // visibleCount matching its rows.
    virtual int count() const { return 0; }
    virtual int visibleCount() const { return 0; }
    virtual int checkedCount() const { return 0; }
    // Not virtual, so a function of the same name in a derived class leaves the property reading
    // 0.
    qulonglong checkedSize() const { return 0; }
    virtual QString checkedSizeText() const { return QStringLiteral("0 B"); }
    QString totalSizeText() const { return QStringLiteral("0 B"); }
    qulonglong totalSize() const { return 0; }
    virtual int selectionRevision() const { return 0; }

    Q_INVOKABLE virtual void setChecked(int, bool) {}
    Q_INVOKABLE virtual QVariantMap get(int) const { return {}; }
    // -1 means that the source index has no visible row.
    Q_INVOKABLE virtual int visibleRowForSource(int) const { return -1; }
    Q_INVOKABLE virtual void setSearchText(const QString&) {}
    Q_INVOKABLE virtual void setVisibleChecked(bool) {}
    Q_INVOKABLE virtual void sortBy(const QString&, bool) {}
    Q_INVOKABLE virtual void setFilter(const QString&, const QString&) {}
    Q_INVOKABLE virtual QVariantList directoryCategories() { return {}; }
    Q_INVOKABLE virtual QVariantList fileTypeCategories() { return {}; }
    Q_INVOKABLE virtual int categoryCheckState(const QString&, const QString&, const QString&) const { return 0; }
    // Does not forward to the three-argument form, so overriding that one leaves this answer at 0.
    Q_INVOKABLE int categoryCheckState(const QString&, const QString&) const { return 0; }
    Q_INVOKABLE virtual void setAllChecked(bool) {}
    Q_INVOKABLE virtual void setCheckedByDirectory(const QString&, bool) {}
    Q_INVOKABLE virtual void setCheckedByTypeCategory(const QString&, bool) {}
    Q_INVOKABLE virtual void setCheckedByExactType(const QString&, bool) {}

signals:
    void countChanged();
    void visibleCountChanged();
    void totalSizeChanged();
    // Notifies four properties at once: checkedCount, checkedSize, checkedSizeText and
    // selectionRevision.
    void selectionChanged();

protected:
    // Call this after the new rows are in place, since directly connected handlers read the counts
    // during the emit. Total size and selection are not announced here.
    void countsChanged()
    {
        emit countChanged();
        emit visibleCountChanged();
    }
};
