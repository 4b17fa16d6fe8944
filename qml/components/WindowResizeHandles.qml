import QtQuick

// Eight grips along the edges and corners of a frameless window. A press
// hands the drag to the window system's own sizing loop; when the platform
// refuses, the press falls through to whatever lies underneath.
Item {
    id: handles

    required property Window targetWindow
    readonly property int borderSize: 8
    readonly property int cornerSize: 16

    visible: targetWindow !== null && targetWindow.visibility === Window.Windowed

    Repeater {
        model: [Qt.LeftEdge, Qt.RightEdge, Qt.TopEdge, Qt.BottomEdge,
                Qt.TopEdge | Qt.LeftEdge, Qt.TopEdge | Qt.RightEdge,
                Qt.BottomEdge | Qt.LeftEdge, Qt.BottomEdge | Qt.RightEdge]

        MouseArea {
            required property int modelData
            readonly property int edges: modelData
            readonly property bool leftEdge: (edges & Qt.LeftEdge) !== 0
            readonly property bool rightEdge: (edges & Qt.RightEdge) !== 0
            readonly property bool topEdge: (edges & Qt.TopEdge) !== 0
            readonly property bool bottomEdge: (edges & Qt.BottomEdge) !== 0
            readonly property bool corner: (leftEdge || rightEdge) && (topEdge || bottomEdge)

            objectName: "window.resize." + edges
            width: corner ? handles.cornerSize
                 : (leftEdge || rightEdge) ? handles.borderSize
                 : Math.max(0, handles.width - 2 * handles.cornerSize)
            height: corner ? handles.cornerSize
                  : (topEdge || bottomEdge) ? handles.borderSize
                  : Math.max(0, handles.height - 2 * handles.cornerSize)
            x: rightEdge ? handles.width - width : leftEdge ? 0 : handles.cornerSize
            y: bottomEdge ? handles.height - height : topEdge ? 0 : handles.cornerSize

            hoverEnabled: true
            acceptedButtons: Qt.LeftButton
            preventStealing: true
            cursorShape: corner ? ((leftEdge === topEdge) ? Qt.SizeFDiagCursor : Qt.SizeBDiagCursor)
                       : (leftEdge || rightEdge) ? Qt.SizeHorCursor : Qt.SizeVerCursor

            onPressed: mouse => {
                mouse.accepted = handles.targetWindow.startSystemResize(edges)
            }
        }
    }
}
