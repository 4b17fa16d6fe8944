import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrevo

Button {
    id: control

    property bool primary: false
    property bool quiet: false
    property string iconName: ""
    property int iconSize: 18
    property int textAlignment: Text.AlignHCenter

    readonly property bool hasText: text !== ""
    readonly property bool labelElided: label.truncated

    font.family: Theme.fontFamily
    font.pixelSize: 14
    hoverEnabled: true
    implicitHeight: 36
    // Whole pixels: the content row lays its label out on whole pixels, and a
    // fraction short would cut the text.
    implicitWidth: Math.max(quiet ? 34 : 84,
                            Math.ceil(hasText ? label.implicitWidth : 0) + (iconName !== "" ? 28 : 0) + 28)
    // In a layout a command button never gets narrower than its label: a
    // cut command ("Aktuali…") says nothing. Left-aligned buttons are rows
    // that carry names, which may elide and show the whole in the tool tip.
    // A new language or font changes the label's width inside a layout
    // pass, where Qt 6.4's nested layouts drop a changed size hint: the
    // layout hears of it just after that pass.
    // The late call is dropped when the button is gone before it runs; a
    // timer in every button would be hundreds of objects more to walk at
    // each collection.
    readonly property real _minimumNeed: textAlignment === Text.AlignLeft ? 0 : implicitWidth
    property real _laidMinimum: 0
    function _layMinimum() {
        _laidMinimum = _minimumNeed
    }
    on_MinimumNeedChanged: LateCall.post(control, "_layMinimum")
    Component.onCompleted: _laidMinimum = _minimumNeed
    Layout.minimumWidth: _laidMinimum
    topPadding: Math.min(6, Math.max(0, (height - 20) / 2))
    bottomPadding: topPadding
    leftPadding: hasText ? 14 : 6
    rightPadding: leftPadding

    // False where something around the button explains it instead.
    property bool showsToolTip: true
    readonly property alias toolTip: tipLoader.item

    // Screen readers press through the accessibility interface; Qt 6.4's
    // buttons ignore that, so the press is the same click a mouse gives. An
    // icon-only button is named by its description.
    Accessible.name: hasText ? text : Accessible.description
    Accessible.onPressAction: {
        if (!control.enabled || !control.visible)
            return
        if (control.checkable)
            control.toggle()
        control.clicked()
    }

    // The Basic style's tool tip, but plain text: a button may carry a file
    // or device name, whose markup must never be rendered or fetched. It is
    // made only while it shows: a window holds hundreds of buttons, and
    // every tip kept would be more for the script engine to walk through at
    // each collection.
    Loader {
        id: tipLoader
        anchors.fill: parent
        active: control.showsToolTip && control.hovered
                && (control.Accessible.description !== "" || control.labelElided)
        sourceComponent: ToolTip {
            id: tip
            objectName: "appButton.toolTip"
            visible: true
            text: control.Accessible.description !== "" ? control.Accessible.description : control.text
            font.family: Theme.fontFamily
            contentItem: Text {
                text: tip.text
                font: tip.font
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                color: tip.palette.toolTipText
            }
        }
    }

    contentItem: RowLayout {
        spacing: control.hasText && control.iconName !== "" ? 8 : 0

        UiIcon {
            name: control.iconName
            visible: control.iconName !== ""
            Layout.preferredWidth: control.iconSize
            Layout.preferredHeight: control.iconSize
            Layout.alignment: Qt.AlignHCenter
        }
        AppText {
            id: label
            objectName: "appButton.label"
            text: control.text
            font: control.font
            visible: control.hasText
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            horizontalAlignment: control.textAlignment
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            color: !control.enabled ? Theme.disabledText : control.primary ? Theme.primaryText : Theme.text
        }
    }

    background: Rectangle {
        objectName: "appButton.background"
        radius: 6
        color: {
            if (!control.enabled) return Theme.disabledSurface
            if (control.primary && control.down) return Theme.primaryPressed
            if (control.primary && control.hovered) return Theme.primaryHover
            if (control.primary) return Theme.primaryFill
            if (control.hovered || control.checked) return Theme.subtle
            if (control.quiet) return "transparent"
            return Theme.surface
        }
        border.width: control.activeFocus ? 2 : 1
        border.color: control.activeFocus ? Theme.primary
                    : control.primary || control.quiet ? "transparent" : Theme.inputBorder
    }
}
