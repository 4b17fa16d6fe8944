import QtQuick
import QtQuick.Controls

CheckBox {
    id: control

    font.family: Theme.fontFamily
    font.pixelSize: 14
    implicitHeight: Math.max(32, label.implicitHeight + 8)
    Accessible.name: text

    // A toggle through the accessibility interface takes the mouse's path:
    // the page's nextCheckState, then toggled and clicked, so its logic runs.
    function userToggle() {
        if (!enabled || !visible)
            return
        const next = typeof nextCheckState === "function" ? nextCheckState()
                                                           : (checked ? Qt.Unchecked : Qt.Checked)
        // toggle() is the C++ setter: bindings on checked or checkState stay.
        if ((next === Qt.Checked) !== checked)
            toggle()
        toggled()
        clicked()
    }
    Accessible.onToggleAction: userToggle()
    Accessible.onPressAction: userToggle()

    // Chinese and Japanese may break a line between any two characters,
    // which can leave one alone on a line ("る"). A translation that marks
    // where its phrases end (U+200B) breaks there only: a word joiner
    // (U+2060) holds each phrase's characters together, and a phrase too
    // long for a line of its own still breaks inside.
    function _phrased(label) {
        if (label.indexOf("\u200b") < 0)
            return label
        return label.split("\u200b").map(phrase => Array.from(phrase).join("\u2060")).join("\u200b")
    }

    indicator: Item {
        x: 0
        y: (control.height - height) / 2
        implicitWidth: 18
        implicitHeight: 18

        // One glyph per state, each made once: a check that comes and goes
        // (a live list renewing its rows) only shows the other one instead
        // of looking up and loading a glyph each time.
        UiIcon {
            objectName: "checkbox.onIcon"
            anchors.fill: parent
            visible: control.checkState === Qt.Checked
            name: "checkbox-on"
        }
        UiIcon {
            objectName: "checkbox.offIcon"
            anchors.fill: parent
            visible: control.checkState === Qt.Unchecked
            name: control.enabled ? "checkbox-off" : "checkbox-disabled"
        }
        Rectangle {
            objectName: "checkbox.partialIndicator"
            anchors.fill: parent
            visible: control.checkState === Qt.PartiallyChecked
            radius: 3
            color: control.enabled ? Theme.primaryFill : Theme.disabledIndicator
            Rectangle {
                anchors.centerIn: parent
                width: 10
                height: 2
                radius: 1
                color: Theme.primaryText
            }
        }
    }

    contentItem: AppText {
        id: label
        objectName: "checkbox.label"
        text: control._phrased(control.text)
        font: control.font
        leftPadding: 26
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
        color: control.enabled ? Theme.text : Theme.muted
    }
}
