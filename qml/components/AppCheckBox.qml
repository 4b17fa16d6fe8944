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

    indicator: Item {
        x: 0
        y: (control.height - height) / 2
        implicitWidth: 18
        implicitHeight: 18

        UiIcon {
            objectName: "checkbox.icon"
            anchors.fill: parent
            visible: control.checkState !== Qt.PartiallyChecked
            name: control.checked ? "checkbox-on" : !control.enabled ? "checkbox-disabled" : "checkbox-off"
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
        text: control.text
        font: control.font
        leftPadding: 26
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
        color: control.enabled ? Theme.text : Theme.muted
    }
}
