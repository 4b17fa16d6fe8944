#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include "app/cleanup/SystemCleanupController.h"

// The cleanup controller's modes under their names, CleanupMode.Deep and so
// on; the controller itself reaches QML as a context property.
class CleanupMode : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Only the cleanup modes' values are read.")
    QML_EXTENDED_NAMESPACE(ovk::SystemCleanupController)
};
