import QtQuick
import QtQuick.Controls

Dialog {
    id: dialog

    font.family: Theme.fontFamily
    modal: true
    anchors.centerIn: parent
    width: Math.min(760, parent ? parent.width - 48 : 760)
    padding: 24
    closePolicy: Popup.CloseOnEscape

    background: Rectangle {
        color: Theme.surface
        border.color: Theme.border
        radius: 10
    }

    // No dialog here uses the style's button box; a dialog with buttons
    // below its content sets a footer of its own.
    footer: null

    // True from the first time the dialog opens: the title row, and content
    // given as a DialogContent, are made then (see DialogContent).
    property bool _shown: false
    onAboutToShow: _shown = true

    header: Loader {
        active: dialog._shown
        sourceComponent: titleRow
    }

    Component {
        id: titleRow

        Item {
            // A title too long for one line (German, the smallest window)
            // takes a second rather than losing its end.
            implicitHeight: Math.max(70, dialogTitle.implicitHeight + 28)

            AppText {
                id: dialogTitle
                objectName: "dialog.title"
                anchors.left: parent.left
                anchors.leftMargin: 24
                anchors.right: closeButton.left
                anchors.verticalCenter: parent.verticalCenter
                text: I18n.saved(dialog.title)
                color: Theme.text
                font.pixelSize: 22
                font.bold: true
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            AppButton {
                id: closeButton
                objectName: "dialog.closeButton"
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                width: 32
                height: 32
                quiet: true
                iconName: "close"
                Accessible.name: qsTr("关闭弹窗")
                onClicked: dialog.close()
            }
        }
    }

    Overlay.modal: Rectangle {
        objectName: "dialog.backdrop"
        color: Theme.overlay
    }
}
