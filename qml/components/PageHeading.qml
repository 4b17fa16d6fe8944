import QtQuick
import QtQuick.Layouts

ColumnLayout {
    property string title: ""
    property string subtitle: ""

    spacing: 4
    Layout.fillWidth: true
    Layout.minimumWidth: 0

    AppText {
        objectName: "pageHeading.title"
        text: parent.title
        Layout.fillWidth: true
        Layout.minimumWidth: 0
        font.pixelSize: 27
        font.bold: true
        color: Theme.text
        wrapMode: Text.WordWrap
    }
    AppText {
        objectName: "pageHeading.subtitle"
        text: parent.subtitle
        Layout.fillWidth: true
        Layout.minimumWidth: 0
        color: Theme.muted
        elide: Text.ElideRight
        maximumLineCount: 1
    }
}
