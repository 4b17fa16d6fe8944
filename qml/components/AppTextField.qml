import QtQuick
import QtQuick.Controls

TextField {
    id: control

    font.family: Theme.fontFamily
    font.pixelSize: 14
    implicitHeight: 36
    leftPadding: 12
    rightPadding: 12
    color: Theme.text
    selectionColor: Theme.primaryFill
    selectedTextColor: Theme.primaryText
    placeholderTextColor: Theme.placeholder
    selectByMouse: true
    // The width that shows the placeholder whole, in the language in effect.
    readonly property real placeholderWidth: Math.ceil(placeholderMetrics.advanceWidth) + leftPadding + rightPadding

    TextMetrics {
        id: placeholderMetrics
        font: control.font
        text: control.placeholderText
    }

    background: Rectangle {
        radius: 6
        color: control.enabled ? Theme.surface : Theme.canvas
        border.color: control.activeFocus ? Theme.primary : Theme.inputBorder
    }
}
