#pragma once

#include <QAccessible>
#include <QObject>
#include <QtQml/qqmlregistration.h>

// Whether an assistive tool listens. Labels name themselves for it only
// then: a label bound to a live count would otherwise make its text again
// for nobody at every change, and on a busy page that text decides when the
// script engine stops everything to collect.
class AccessibilityState : public QObject, private QAccessible::ActivationObserver {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool active READ active NOTIFY activeChanged)

public:
    explicit AccessibilityState(QObject* parent = nullptr);
    ~AccessibilityState() override;

    bool active() const { return m_active; }

signals:
    void activeChanged();

private:
    void accessibilityActiveChanged(bool active) override;

    bool m_active = false;
};
