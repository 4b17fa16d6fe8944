#pragma once

#include <QAccessible>
#include <QObject>

// Tells the application an assistive tool started or stopped listening, as
// the platform's bridge does when one connects.
class AccessibilitySwitch : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    Q_INVOKABLE void setActive(bool active) { QAccessible::setActive(active); }
};
