import QtQuick

Item {
    required property var controller
    signal chooseDirectory()
}
