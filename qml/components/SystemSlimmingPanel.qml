import QtQuick

Item {
    property var controller
    property bool policies: false
}
