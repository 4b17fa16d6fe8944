import QtQuick

Item {
    property var controller
    property string destination: ""
    signal selectSource()
    signal selectDestination()
}
