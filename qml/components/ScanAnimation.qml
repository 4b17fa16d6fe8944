import QtQuick

Item {
    id: root

    property bool running: false
    property bool paused: false
    property bool complete: false
    // A paused scan does no work, so its glyph stands still and costs no frames.
    readonly property bool animating: running && !paused && !complete && visible && !Theme.reducedMotion

    implicitWidth: 36
    implicitHeight: 36

    UiIcon { name: "drive"; x: 1; y: 7; width: 29; height: 27 }

    UiIcon {
        id: lens
        objectName: "scan.lens"
        name: "scan-lens-layer"
        x: 8
        y: 2
        width: 28
        height: 28
        visible: !root.complete
    }

    UiIcon {
        objectName: "scan.badge"
        name: "success"
        width: 15
        height: 15
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        visible: root.complete
    }

    ParallelAnimation {
        id: sweep
        objectName: "scan.motion"
        loops: Animation.Infinite
        running: root.animating
        SequentialAnimation {
            XAnimator { target: lens; from: 0; to: 8; duration: 360; easing.type: Easing.InOutSine }
            XAnimator { target: lens; from: 8; to: 0; duration: 360; easing.type: Easing.InOutSine }
        }
        SequentialAnimation {
            YAnimator { target: lens; from: 0; to: 4; duration: 360; easing.type: Easing.InOutSine }
            YAnimator { target: lens; from: 4; to: 0; duration: 360; easing.type: Easing.InOutSine }
        }
    }
}
