import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrevo

// The folder migration's inputs and its plan or receipt, as the cleanup
// controller holds them. The panel runs nothing: the page's action bar starts
// the check, the migration and the rollback after its confirmations.
RowLayout {
    id: root

    property var controller
    property string destination: ""

    signal selectSource()
    signal selectDestination()

    readonly property var _info: controller && controller.migrationInfo ? controller.migrationInfo : ({})
    readonly property string _selectedPath: controller && controller.selectedPath ? String(controller.selectedPath) : ""
    readonly property bool _busy: !!controller && controller.busy === true

    function _value(value) {
        return value === undefined || value === null ? "" : String(value)
    }
    function _first(values) {
        for (let i = 0; i < values.length; ++i) {
            if (_value(values[i]) !== "")
                return _value(values[i])
        }
        return "—"
    }

    readonly property var _planRows: [
        { label: qsTr("源路径"), value: _first([_info.source, _selectedPath]) },
        { label: qsTr("目标路径"), value: _first([_info.target]) },
        { label: qsTr("备份路径"), value: _first([_info.backup]) },
        { label: qsTr("预计大小"), value: _first([_info.size]) },
        { label: qsTr("校验方式"), value: qsTr("内容哈希（SHA-256）") }
    ]
    // The backup exists exactly while the link is in force: a migration that
    // failed after copying put the source back and kept no backup.
    readonly property var _stages: [
        { label: qsTr("复制"), icon: "file-document", done: !!_info.copied },
        { label: qsTr("校验"), icon: "search", done: !!_info.verified },
        { label: qsTr("保留备份"), icon: "drive", done: !!_info.linked },
        { label: qsTr("创建链接"), icon: "chain-link", done: !!_info.linked }
    ]

    // The label column is 84 wide, or as wide as the longest label of the
    // language in effect, so that no label is cut.
    readonly property real _labelWidth: Math.max(84, ..._planRows.map(row => Math.ceil(_labelMetrics.advanceWidth(row.label))))

    spacing: 12

    FontMetrics {
        id: _stageMetrics
        font.family: Theme.fontFamily
        font.pixelSize: 13
    }
    FontMetrics {
        id: _labelMetrics
        font.family: Theme.fontFamily
        font.pixelSize: 14
    }

    Panel {
        objectName: "layout.migration.input"
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.minimumWidth: 0
        Layout.preferredWidth: 1

        ScrollView {
            id: inputScroll
            anchors.fill: parent
            anchors.margins: 22
            clip: true
            contentWidth: availableWidth

            ColumnLayout {
                width: inputScroll.availableWidth
                spacing: 18

                AppText {
                    text: qsTr("路径迁移")
                    color: Theme.text
                    font.pixelSize: 22
                    font.bold: true
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                }
                AppText {
                    text: qsTr("将指定目录迁移到其他位置。源目录的备份会保留，删除备份后原磁盘的空间才会释放。")
                    color: Theme.muted
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                }
                AppText {
                    text: qsTr("源目录")
                    color: Theme.text
                    font.bold: true
                }
                RowLayout {
                    Layout.fillWidth: true
                    AppTextField {
                        objectName: "migration.source"
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                        readOnly: true
                        text: root._selectedPath
                    }
                    AppButton {
                        objectName: "migration.selectSource"
                        text: qsTr("选择")
                        enabled: !root._busy
                        onClicked: root.selectSource()
                    }
                }
                AppText {
                    text: qsTr("目标目录")
                    color: Theme.text
                    font.bold: true
                }
                RowLayout {
                    Layout.fillWidth: true
                    AppTextField {
                        objectName: "migration.destination"
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                        readOnly: true
                        // The chosen folder arrives as a file URL; the user
                        // reads it as a path, like the source beside it.
                        text: root.destination !== "" ? LocalFolder.path(root.destination) : ""
                        placeholderText: qsTr("请选择目标目录")
                    }
                    AppButton {
                        objectName: "migration.selectDestination"
                        text: qsTr("选择")
                        enabled: !root._busy
                        onClicked: root.selectDestination()
                    }
                }
                AppCheckBox {
                    objectName: "migration.verify"
                    Layout.fillWidth: true
                    text: qsTr("内容校验（SHA-256）")
                    checked: true
                    enabled: false
                }
                AppText {
                    text: qsTr("迁移前请关闭使用该目录的应用。源备份会保留，回滚时保留目标副本。")
                    color: Theme.muted
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                }
            }
        }
    }

    Panel {
        objectName: "layout.migration.plan"
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.minimumWidth: 0
        Layout.preferredWidth: 1.06

        ScrollView {
            id: planScroll
            anchors.fill: parent
            anchors.margins: 22
            clip: true
            contentWidth: availableWidth

            // Compact enough that the stages stay in view at 1366 x 768 in
            // every language, their labels on two lines.
            ColumnLayout {
                width: planScroll.availableWidth
                spacing: 8

                AppText {
                    objectName: "migration.heading"
                    text: root._info.linked ? qsTr("迁移回执") : qsTr("迁移计划")
                    color: Theme.text
                    font.pixelSize: 22
                    font.bold: true
                    Layout.fillWidth: true
                    elide: Text.ElideRight
                }

                // Counted models: the rows and stages stay the same items while
                // their texts follow the map, so no layout loses an item it
                // is placing.
                Repeater {
                    model: root._planRows.length

                    Item {
                        required property int index
                        readonly property var modelData: root._planRows[index]
                        objectName: "migration.row." + index
                        Layout.fillWidth: true
                        Layout.preferredHeight: 32

                        RowLayout {
                            anchors.fill: parent
                            spacing: 8
                            AppText {
                                text: I18n.saved(modelData.label)
                                color: Theme.muted
                                Layout.preferredWidth: root._labelWidth
                                elide: Text.ElideRight
                            }
                            AppText {
                                objectName: "migration.value." + index
                                text: modelData.value
                                color: Theme.text
                                Layout.fillWidth: true
                                Layout.minimumWidth: 0
                                elide: Text.ElideMiddle
                                HoverHandler { id: valueHover }
                                ToolTip.visible: valueHover.hovered
                                ToolTip.text: text
                            }
                        }
                        Rectangle {
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.bottom: parent.bottom
                            height: 1
                            color: Theme.border
                        }
                    }
                }

                RowLayout {
                    Layout.fillWidth: true
                    Layout.topMargin: 6
                    // The icons and two lines of their labels: a label wraps
                    // where its stage is narrow.
                    Layout.minimumHeight: 28 + 6 + Math.ceil(2 * _stageMetrics.lineSpacing)

                    Repeater {
                        model: root._stages.length

                        ColumnLayout {
                            required property int index
                            readonly property var modelData: root._stages[index]
                            objectName: "migration.stage." + index
                            readonly property bool done: modelData.done
                            Layout.fillWidth: true
                            Layout.minimumWidth: 0
                            Layout.preferredWidth: 1
                            Layout.fillHeight: true
                            spacing: 6

                            UiIcon {
                                objectName: "migration.stageIcon." + index
                                name: modelData.done ? "success" : modelData.icon
                                Layout.preferredWidth: 28
                                Layout.preferredHeight: 28
                                Layout.alignment: Qt.AlignHCenter
                            }
                            AppText {
                                text: I18n.saved(modelData.label)
                                color: Theme.text
                                font.pixelSize: 13
                                horizontalAlignment: Text.AlignHCenter
                                Layout.fillWidth: true
                                Layout.fillHeight: true
                                verticalAlignment: Text.AlignTop
                                wrapMode: Text.WordWrap
                                maximumLineCount: 2
                                elide: Text.ElideRight
                                ElidedTextTip {}
                            }
                        }
                    }
                }
            }
        }
    }
}
