/*
 * Holds a copy of Qt's accessibility-active flag, seeded at construction and updated through an
 * observer that stays registered for this object's lifetime.
 */
#include "AccessibilityState.h"

AccessibilityState::AccessibilityState(QObject* parent) : QObject(parent), m_active(QAccessible::isActive())
{
    QAccessible::installActivationObserver(this);
}

AccessibilityState::~AccessibilityState()
{
    QAccessible::removeActivationObserver(this);
}

void AccessibilityState::accessibilityActiveChanged(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    emit activeChanged();
}
