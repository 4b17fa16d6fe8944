#pragma once

#include <QAccessibleInterface>
#include <QPointer>
#include <QQuickItem>

namespace ovk {

// Qt 6.4 reports every Quick item as enabled to assistive tools: a disabled
// "Start scan" reads as pressable. This interface wraps the one Qt builds for
// an item, answers everything through it and adds the disabled state the item
// really has. Installed once, before the window loads.
class EnabledStateAccessible : public QAccessibleInterface {
public:
    static void install();

    EnabledStateAccessible(QQuickItem* item, QAccessibleInterface* qtInterface);

    bool isValid() const override;
    QObject* object() const override;
    QWindow* window() const override;
    QList<std::pair<QAccessibleInterface*, QAccessible::Relation>>
    relations(QAccessible::Relation match) const override;
    QAccessibleInterface* focusChild() const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text t, const QString& text) override;
    QRect rect() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    QColor foregroundColor() const override;
    QColor backgroundColor() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;
    void virtual_hook(int id, void* data) override;

private:
    // Qt's interface may name itself; the tools must only ever see this one.
    QAccessibleInterface* outward(QAccessibleInterface* found) const;

    QPointer<QQuickItem> m_item;
    QAccessibleInterface* m_qt;
};

} // namespace ovk
