#pragma once

#include <QMetaObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include "app/cleanup/CleanupPolicyModel.h"

// The policy rows of a controller, read from its `cleanupPolicies` here in
// C++ whenever the property tells of a change: a live rule scan sends the
// whole list with every update, and reading it in a binding would turn
// every group and rule into script objects each time.
class CleanupPolicyList : public ovk::CleanupPolicyModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* source READ source WRITE setSource NOTIFY sourceChanged)

public:
    using ovk::CleanupPolicyModel::CleanupPolicyModel;

    QObject* source() const { return m_source; }
    void setSource(QObject* source);

signals:
    void sourceChanged();

private slots:
    void reload();

private:
    QPointer<QObject> m_source;
    QMetaObject::Connection m_notify;
};
