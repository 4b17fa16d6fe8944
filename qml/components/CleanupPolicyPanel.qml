import QtQuick

Item {
    objectName: "cleanup.policies"
    required property var controller
    property var expanded: ({})
}
