import QtQuick

Item {
    id: root

    property bool running: false
    property bool paused: false
    property real sweep: 0.5
    readonly property bool animating: running && visible && !Theme.reducedMotion

    implicitWidth: 36
    implicitHeight: 36

    Item {
        objectName: "cleanup.picture"
        width: 36
        height: 36
        anchors.centerIn: parent
        scale: Math.min(root.width, root.height) / 36

        UiIcon { name: "drive"; x: 1; y: 7; width: 29; height: 27 }

        Rectangle {
            objectName: "cleanup.trace"
            x: 8; y: 24; width: 17; height: 2; radius: 1
            color: "#7DD3FC"
            opacity: root.animating ? 0.15 + 0.4 * Math.sin(Math.PI * root.sweep) : 0.25
        }

        Repeater {
            model: 2
            Rectangle {
                required property int index
                width: 2; height: 2; radius: 1
                color: "#38BDF8"
                x: 25 + 3 * index + 2 * root.sweep
                y: 21 - 4 * index - 2 * root.sweep
                opacity: 0.7 * Math.sin(Math.PI * root.sweep)
                visible: root.animating
            }
        }

        Item {
            objectName: "cleanup.brush"
            width: 16
            height: 25
            x: 9 + 8 * root.sweep
            y: 1 + 2 * root.sweep
            transform: Rotation { origin.x: 8; origin.y: 22; angle: -25 + 35 * root.sweep }

            Rectangle {
                x: 6; y: 0; width: 5; height: 14; radius: 2.5
                color: "#2563EB"
                border.color: "#174DBF"
                border.width: 1
                Rectangle { x: 2; y: 2; width: 1; height: 5; radius: 0.5; color: "#BFDBFE" }
            }
            Rectangle {
                x: 2; y: 17; width: 14; height: 7; radius: 2
                color: "#E0F2FE"
                border.color: "#36577E"
                border.width: 1
                Repeater {
                    model: 4
                    Rectangle {
                        required property int index
                        x: 3 + 2.5 * index; y: 2; width: 1; height: 4
                        color: "#5988B7"
                    }
                }
            }
            Rectangle {
                x: 2; y: 12; width: 14; height: 7; radius: 2
                color: "#C9DCEE"
                border.color: "#36577E"
                border.width: 1
                Rectangle { x: 2; y: 2; width: 10; height: 1; color: "#F8FBFF" }
            }
        }
    }

    SequentialAnimation {
        objectName: "cleanup.motion"
        loops: Animation.Infinite
        running: root.animating
        paused: running && root.paused
        NumberAnimation { target: root; property: "sweep"; from: 0; to: 1; duration: 420; easing.type: Easing.InOutSine }
        NumberAnimation { target: root; property: "sweep"; from: 1; to: 0; duration: 420; easing.type: Easing.InOutSine }
    }
}
