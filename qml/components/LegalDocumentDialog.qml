import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Shows one of the installed notices as plain text, in the current language
// where the installation carries a translation.
AppDialog {
    id: dialog

    property string documentFile: ""
    readonly property string documentText: {
        if (!visible || documentFile === "" || typeof settingsController === "undefined" || !settingsController)
            return ""
        const locale = typeof languageController !== "undefined" && languageController ? languageController.current : ""
        return settingsController.legalDocument(documentFile, locale)
    }

    function openDocument(file) {
        documentFile = file
        if (documentView.item)
            documentView.item.body.cursorPosition = 0
        open()
    }

    objectName: "about.legalDialog"
    width: parent ? Math.min(800, parent.width - 48) : 800
    height: parent ? Math.min(600, parent.height - 48) : 600
    title: documentFile === "LICENSE.LGPL3" ? qsTr("LGPLv3 原文（英语）")
         : documentFile === "LICENSE.GPL3" ? qsTr("GPLv3 原文（英语）")
         : documentFile === "QT_SOURCE_OFFER.md" ? qsTr("对应 Qt 源码")
         : qsTr("第三方声明")

    // The document and its view are made while the dialog shows: a notice
    // runs to tens of kilobytes of text, and the dialog is nearly always
    // closed.
    contentItem: Loader {
        id: documentView
        active: dialog.visible
        sourceComponent: Component {
            ColumnLayout {
                property alias body: documentBody
                spacing: 12

                AppText {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    color: Theme.muted
                    text: qsTr("以下内容读取自当前发行目录；原始许可文本保留原文。")
                }

                ScrollView {
                    id: documentScroll
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    contentWidth: availableWidth
                    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

                    TextArea {
                        id: documentBody
                        objectName: "about.legalText"
                        text: dialog.documentText
                        textFormat: TextEdit.PlainText
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        font.family: Theme.fontFamily
                        font.pixelSize: 14
                        color: Theme.text
                        padding: 12
                        background: Rectangle {
                            color: Theme.canvas
                            border.color: Theme.border
                            radius: 6
                        }
                    }
                }

                Flow {
                    Layout.fillWidth: true
                    spacing: 8

                    AppButton {
                        objectName: "about.openLicenseFolder"
                        text: qsTr("打开许可材料目录")
                        onClicked: {
                            if (typeof settingsController !== "undefined" && settingsController)
                                settingsController.openLicenseDirectory()
                        }
                    }
                    AppButton {
                        objectName: "about.legalClose"
                        text: qsTr("关闭")
                        onClicked: dialog.close()
                    }
                }
            }
        }
    }
}
