import QtQuick

Rectangle {
    color: Theme.surface
    border.color: Theme.border
    radius: 8
}
