import QtQuick

Item {
    required property var controller
    signal uninstallRequested(var app)
}
