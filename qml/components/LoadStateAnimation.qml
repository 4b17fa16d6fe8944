import QtQuick

Item {
    id: root

    property bool running: false
    readonly property bool animating: running && visible && !Theme.reducedMotion

    implicitWidth: 36
    implicitHeight: 36

    UiIcon {
        name: "drive"
        width: 22
        height: 22
        anchors.centerIn: parent
    }

    // The ring is drawn in a 36-pixel box that scales with the item and is
    // centred on it, so at any size it turns about the drive, not off it.
    Item {
        id: ring
        objectName: "loadState.ring"
        width: 36
        height: 36
        anchors.centerIn: parent
        scale: Math.min(root.width, root.height) / 36

        Repeater {
            model: 12
            Rectangle {
                required property int index
                width: 3; height: 3; radius: 1.5
                x: 16.5 + 16 * Math.cos(index * Math.PI / 6)
                y: 16.5 + 16 * Math.sin(index * Math.PI / 6)
                color: Theme.primary
                opacity: 0.2 + 0.07 * index
            }
        }
    }

    RotationAnimator {
        objectName: "loadState.motion"
        target: ring
        from: 0
        to: 360
        duration: 1000
        loops: Animation.Infinite
        running: root.animating
    }
}
