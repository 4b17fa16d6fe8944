#pragma once

#include <QObject>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

// Lays out again the layouts that hold an item. Qt 6.4's layouts stop
// answering a changed size hint after a pass in which a text's height
// changed with its width (they allow two such loops, then wait): a size the
// page sets just after such a pass then waits for an unrelated change.
class LayoutRefresh : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // Asks every layout from `item` up to the outermost one for a new pass.
    Q_INVOKABLE void around(QQuickItem* item) const;
};
