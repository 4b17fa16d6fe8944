import QtQuick
import QtQuick.Controls

// The tool tip of outside text (paths, rule roots, controller messages): its
// markup is never rendered, and a text of any length wraps inside the window.
ToolTip {
    id: tip

    font.family: Theme.fontFamily
    contentItem: Text {
        text: tip.text
        font: tip.font
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        textFormat: Text.PlainText
        color: tip.palette.toolTipText
    }
}
