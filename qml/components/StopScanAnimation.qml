import QtQuick

Item {
    id: root

    property bool running: false
    property bool reducedMotion: Theme.reducedMotion
    readonly property bool animating: running && visible && !reducedMotion

    implicitWidth: 36
    implicitHeight: 36

    UiIcon { name: "drive"; x: 1; y: 7; width: 29; height: 27 }

    Rectangle {
        x: 16; y: 16; width: 20; height: 20; radius: 10
        color: Theme.surface

        Item {
            id: ring
            objectName: "stopScan.ring"
            anchors.fill: parent
            Repeater {
                model: 8
                Rectangle {
                    required property int index
                    width: 2.5; height: 2.5; radius: 1.25
                    x: 8.75 + 8 * Math.cos(index * Math.PI / 4)
                    y: 8.75 + 8 * Math.sin(index * Math.PI / 4)
                    color: Theme.primary
                    opacity: 0.25 + 0.1 * index
                }
            }
        }
        Rectangle {
            anchors.centerIn: parent
            width: 6; height: 6; radius: 1
            color: Theme.primary
        }
    }

    RotationAnimator {
        objectName: "stopScan.motion"
        target: ring
        from: 0
        to: 360
        duration: 1100
        loops: Animation.Infinite
        running: root.animating
    }
}
