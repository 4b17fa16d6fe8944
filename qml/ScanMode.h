#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include "app/recovery/ClientController.h"

// The recovery controller's scan modes under their names, ScanMode.DeepScan
// and so on; the controller itself reaches QML as a context property.
class ScanMode : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Only the scan modes' values are read.")
    QML_EXTENDED_NAMESPACE(ovk::ClientController)
};
