import QtQuick
import Ostrevo

Item {
    id: root

    property bool running: true
    property bool reducedMotion: Theme.reducedMotion
    readonly property bool animating: motion.running

    implicitWidth: 116
    implicitHeight: 6
    clip: true

    // An animator takes its end points when it starts, so the motion is
    // restarted once layout has settled after any change of geometry.
    function refreshAnimation() {
        motion.stop()
        row.x = (width - row.width) / 2
        if (visible && running && !reducedMotion && width > 0)
            motion.start()
    }

    function _requestRefresh() { LateCall.post(root, "refreshAnimation") }

    onWidthChanged: _requestRefresh()
    onVisibleChanged: _requestRefresh()
    onRunningChanged: _requestRefresh()
    onReducedMotionChanged: _requestRefresh()
    Component.onCompleted: _requestRefresh()

    Row {
        id: row
        objectName: "progressBlocks.row"
        spacing: 4
        height: root.height
        onWidthChanged: root._requestRefresh()

        Repeater {
            model: 4
            Rectangle { width: 16; height: root.height; color: Theme.primary }
        }
    }

    XAnimator {
        id: motion
        target: row
        from: -row.width
        to: root.width
        duration: 900
        loops: Animation.Infinite
    }
}
