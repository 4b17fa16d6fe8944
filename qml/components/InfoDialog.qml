import QtQuick

// Placeholder until the help and feedback dialog is built: its tab and title.
AppDialog {
    property int infoTab: 0

    title: infoTab === 0 ? qsTr("帮助与反馈") : qsTr("问题反馈")
    contentItem: Item { implicitHeight: 120 }
}
