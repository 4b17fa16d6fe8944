import QtQuick
import QtQuick.Controls

// The scan workspace's panes side by side. The handle's mouse area only sets
// the cursor and takes no button, so pressing and dragging stay with the
// split view.
SplitView {
    orientation: Qt.Horizontal

    handle: Rectangle {
        readonly property bool active: SplitHandle.hovered || SplitHandle.pressed

        implicitWidth: 6
        color: active ? Theme.subtle : "transparent"

        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 1
            height: parent.height
            color: parent.active ? Theme.primary : Theme.border
        }
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.NoButton
            cursorShape: Qt.SplitHCursor
        }
    }
}
