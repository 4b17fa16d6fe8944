import QtQuick

// Put inside a label that may be elided: while the pointer is over the label
// and its text is cut, a plain-text tool tip shows the whole text. The tip is
// made only then, so list rows that are rebuilt often carry no popup.
Item {
    id: holder
    objectName: "elidedTextTip"

    readonly property Item label: parent
    readonly property alias toolTip: loader.item

    anchors.fill: parent

    HoverHandler { id: hover }
    Loader {
        id: loader
        active: hover.hovered && !!holder.label && holder.label.truncated
        sourceComponent: PlainToolTip {
            visible: true
            text: holder.label ? holder.label.text : ""
        }
    }
}
