/*
 * Puts a wrapper around the accessibility interface Qt builds for a Quick item, so that the
 * disabled state reaches assistive tools. The installed factory asks Qt for its own interface
 * through a nested query and hands it to the wrapper, which forwards calls to it. State queries
 * add the item's real state, and a change of that state is announced as an event.
 */
#include "app/host/EnabledStateAccessible.h"

#include <QCoreApplication>

namespace ovk {

namespace {

// The object whose Qt interface is being queried right now. The nested query passes through this
// factory again, which must then decline, or it would call itself without end.
QObject* g_building = nullptr;

void announceEnabledChange(QQuickItem* item)
{
    QAccessible::State changed;
    // The event names which state bits changed, not their new value, so disabled is set when the
    // item becomes enabled as well.
    changed.disabled = true;
    QAccessibleStateChangeEvent event(item, changed);
    QAccessible::updateAccessibility(&event);
}

QAccessibleInterface* enabledStateFactory(const QString& className, QObject* object)
{
    auto* item = qobject_cast<QQuickItem*>(object);
    // Claimed at the item's own class, before Qt's factory claims it at
    // QQuickItem; the nested query below is Qt's turn.
    if (!item || object == g_building || className != QLatin1String(object->metaObject()->className()))
        return nullptr;
    g_building = object;
    QAccessibleInterface* qtInterface = QAccessible::queryAccessibleInterface(object);
    g_building = nullptr;
    if (!qtInterface)
        return nullptr;
    return new EnabledStateAccessible(item, qtInterface);
}

} // namespace

void EnabledStateAccessible::install()
{
    QAccessible::installFactory(enabledStateFactory);
}

EnabledStateAccessible::EnabledStateAccessible(QQuickItem* item, QAccessibleInterface* qtInterface)
    : m_item(item), m_qt(qtInterface)
{
    // The cache deletes this interface when the item goes, but keeps Qt's
    // under its own id; it goes with the item too. The application as context
    // keeps the call away from a cache already torn down at exit.
    const QAccessible::Id qtId = QAccessible::uniqueId(qtInterface);
    QObject::connect(item, &QObject::destroyed, QCoreApplication::instance(),
                     [qtId] { QAccessible::deleteAccessibleInterface(qtId); });
    QObject::connect(item, &QQuickItem::enabledChanged, QCoreApplication::instance(),
                     [item] { announceEnabledChange(item); });
}

// Swaps Qt's interface for this wrapper and passes anything else through, null included. The cast
// is needed because the const queries return non-const pointers.
QAccessibleInterface* EnabledStateAccessible::outward(QAccessibleInterface* found) const
{
    return found == m_qt ? const_cast<EnabledStateAccessible*>(this) : found;
}

bool EnabledStateAccessible::isValid() const
{
    // The item is tested first: Qt's interface is deleted along with it and must not be called
    // afterwards.
    return m_item && m_qt->isValid();
}

QObject* EnabledStateAccessible::object() const
{
    return m_item;
}

QWindow* EnabledStateAccessible::window() const
{
    return m_qt->window();
}

QList<std::pair<QAccessibleInterface*, QAccessible::Relation>>
EnabledStateAccessible::relations(QAccessible::Relation match) const
{
    auto found = m_qt->relations(match);
    for (auto& relation : found)
        relation.first = outward(relation.first);
    return found;
}

QAccessibleInterface* EnabledStateAccessible::focusChild() const
{
    return outward(m_qt->focusChild());
}

QAccessibleInterface* EnabledStateAccessible::childAt(int x, int y) const
{
    return outward(m_qt->childAt(x, y));
}

QAccessibleInterface* EnabledStateAccessible::parent() const
{
    return m_qt->parent();
}

QAccessibleInterface* EnabledStateAccessible::child(int index) const
{
    return m_qt->child(index);
}

int EnabledStateAccessible::childCount() const
{
    return m_qt->childCount();
}

int EnabledStateAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    return m_qt->indexOfChild(child);
}

QString EnabledStateAccessible::text(QAccessible::Text t) const
{
    return m_qt->text(t);
}

void EnabledStateAccessible::setText(QAccessible::Text t, const QString& text)
{
    m_qt->setText(t, text);
}

QRect EnabledStateAccessible::rect() const
{
    return m_qt->rect();
}

QAccessible::Role EnabledStateAccessible::role() const
{
    return m_qt->role();
}

QAccessible::State EnabledStateAccessible::state() const
{
    QAccessible::State state = m_qt->state();
    // isEnabled() also reflects the parents, so a button inside a disabled group reads as disabled
    // too.
    if (m_item && !m_item->isEnabled())
        state.disabled = true;
    return state;
}

QColor EnabledStateAccessible::foregroundColor() const
{
    return m_qt->foregroundColor();
}

QColor EnabledStateAccessible::backgroundColor() const
{
    return m_qt->backgroundColor();
}

void* EnabledStateAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // Hands out Qt's own action, value or text interface, so calls on those go past this wrapper.
    return m_qt->interface_cast(type);
}

void EnabledStateAccessible::virtual_hook(int id, void* data)
{
    m_qt->virtual_hook(id, data);
}

} // namespace ovk
