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
    readonly property real placeholderWidth: Math.ceil(placeholderLine.implicitWidth) + leftPadding + rightPadding

    // Measured as the placeholder lays its line out: the font's advance can
    // fall a fraction of a pixel short of it, which elides the last letter.
    Text {
        id: placeholderLine
        visible: false
        font: control.font
        renderType: control.renderType
        text: control.placeholderText
    }

    background: Rectangle {
        radius: 6
        color: control.enabled ? Theme.surface : Theme.canvas
        border.color: control.activeFocus ? Theme.primary : Theme.inputBorder
    }
}
