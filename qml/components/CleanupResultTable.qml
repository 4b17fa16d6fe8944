import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrevo

// The result list of the cleaning modes: the group column (folders,
// categories or the receipt's statuses) beside the table of found or
// processed items. The filters and the view in front are the page's; the
// table only sets them and forwards checks to the controller by each row's
// index in the controller's own list.
Panel {
    id: resultTable

    required property var page

    objectName: "cleanup.resultPanel"
    clip: true

    RowLayout {
        anchors.fill: parent
        anchors.margins: 1
        spacing: 0

        ColumnLayout {
            objectName: "layout.cleanup.categories"
            visible: page.mode !== CleanupMode.Deep
            Layout.preferredWidth: 225
            Layout.minimumWidth: 225
            Layout.maximumWidth: 225
            Layout.fillHeight: true
            spacing: 0

            TabStrip {
                objectName: "cleanup.grouping"
                Layout.fillWidth: true
                visible: !page.receipt && page.cleanModel !== null
                tabs: [qsTr("按目录"), qsTr("按类别")]
                currentIndex: page.groupByDirectory ? 0 : 1
                onSelected: index => page.groupByDirectory = index === 0
            }
            AppButton {
                objectName: "cleanup.allGroups"
                Layout.fillWidth: true
                quiet: true
                iconName: "file-document"
                textAlignment: Text.AlignLeft
                checked: page.activeFilter === ""
                text: (page.directoryView ? qsTr("全部目录  %1") : qsTr("全部项目  %1"))
                      .arg(page.resultCount)
                onClicked: {
                    if (page.directoryView)
                        page.directory = ""
                    else
                        page.category = ""
                }
            }
            ListView {
                id: groupList
                objectName: "cleanup.groups"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                reuseItems: true
                // A live scan renews the folder groups with every batch. The folder
                // view shows the model's folder list, which changes only the rows
                // that differ; the other views count their rows, and rows kept
                // across changes only read their group again. Either way no row is
                // made again nor the list scrolled back.
                model: page.directoryView ? page.cleanModel.directoryModel : page.categoryRows.length
                delegate: page.directoryView ? directoryGroupRow : listedGroupRow
                ScrollBar.vertical: ScrollBar {}

                Component {
                    id: directoryGroupRow
                    // The view swaps its model and this row in two steps: for a
                    // moment a row may stand over the other views' count.
                    GroupRow {
                        key: model.directory ?? ""
                        title: model.title ?? ""
                        // Made by the model: a batch renews one text per row.
                        detailText: model.detailText ?? ""
                        // Read only while shown: every batch renews it.
                        ToolTip.text: hovered ? model.displayText || model.title || "" : ""
                    }
                }
                Component {
                    id: listedGroupRow
                    GroupRow {
                        readonly property var group: page.categoryRows[index] || ({})
                        key: String(group.category || "")
                        title: I18n.saved(group.title)
                        detailText: {
                            const count = Number(group.count) || 0
                            const size = String(group.sizeText || "")
                            return size === "" ? qsTr("%n 项", "", count)
                                               : qsTr("%n 项 · %1", "", count).arg(size)
                        }
                        ToolTip.text: I18n.saved(group.title)
                    }
                }
            }
        }

        Rectangle {
            visible: page.mode !== CleanupMode.Deep
            Layout.preferredWidth: 1
            Layout.fillHeight: true
            color: Theme.border
        }

        ColumnLayout {
            id: table
            objectName: "layout.cleanup.table"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredWidth: 0
            Layout.minimumWidth: 0
            spacing: 0

            // The short columns are as wide as their heading and the
            // widest word they show in the language in effect, so
            // neither is cut, as far as the list leaves room beside
            // the least title and location; in the smallest window
            // a longer language's words elide and show whole in a
            // tool tip.
            // A receipt's size and status columns hold a figure and a status
            // word only: the title keeps the room they do not need.
            readonly property real sizeBase: page.receipt
                ? wordWidths.widest([qsTr("释放空间")].concat(wordWidths.sizeFigures))
                : page.mode === CleanupMode.Deep ? 80 : 90
            readonly property real statusWidth: wordWidths.widest([qsTr("状态"), qsTr("已跳过"), qsTr("成功"),
                                                                   qsTr("部分清理"), qsTr("失败")])
            readonly property real riskBase: page.receipt ? 160 : 65
            readonly property real actionBase: 83
            readonly property real spare: Math.max(0, cleanList.width - 24 - tableSelectAll.implicitWidth - 20
                - sizeBase - riskBase - (page.receipt ? 5 * 12 : actionBase + 6 * 12) - 120 - 90)
            // A receipt's reasons are sentences: they share the room beyond
            // the least title and location with the titles.
            readonly property real riskExtra: Math.min(spare, Math.max(page.receipt ? spare / 2 : 0, (page.receipt
                ? wordWidths.widest([qsTr("原因")])
                : wordWidths.widest([qsTr("风险")].concat(wordWidths.riskWords))) - riskBase))
            readonly property real actionExtra: page.receipt ? 0 : Math.min(spare - riskExtra, Math.max(0,
                wordWidths.widest([qsTr("处理方式")].concat(wordWidths.actionWords)) - actionBase))
            readonly property real sizeWidth: sizeBase + Math.min(spare - riskExtra - actionExtra,
                Math.max(0, wordWidths.widest([page.receipt ? qsTr("释放空间") : qsTr("大小")]) - sizeBase))
            // What a receipt's row leaves its title and its reason.
            readonly property real receiptRoom: cleanList.width - 24 - tableSelectAll.implicitWidth - 20
                                                - statusWidth - sizeWidth - 5 * 12
            // In a receipt the title keeps half that room, up to 150 px (a
            // short title then fits its line in the smallest window); the
            // reason takes the rest as far as it would have it.
            readonly property real riskWidth: page.receipt
                ? Math.max(wordWidths.widest([qsTr("原因")]),
                           Math.floor(Math.min(riskBase + riskExtra, receiptRoom - Math.min(receiptRoom / 2, 150))))
                : riskBase + riskExtra
            readonly property real actionWidth: actionBase + actionExtra
            // Where the list is too narrow for every column (the smallest
            // window), the location gives up width before the title does,
            // down to 90 px.
            readonly property real fixedWidths: 24 + tableSelectAll.implicitWidth + 20 + sizeWidth + riskWidth
                                                + (page.receipt ? 5 * 12 : actionWidth + 6 * 12)
            readonly property real locationWidth: page.receipt ? statusWidth : Math.max(90, Math.min(
                page.mode === CleanupMode.Deep ? Math.max(100, cleanList.width / 4) : 190, cleanList.width - fixedWidths - 120))

            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 42
                color: Theme.alternate

                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    spacing: 12

                    AppCheckBox {
                        id: tableSelectAll
                        objectName: "cleanup.tableSelectAll"
                        Accessible.name: qsTr("全选可执行项")
                        checkState: page.selectionState
                        nextCheckState: function() {
                            return checkState === Qt.Checked ? Qt.Unchecked : Qt.Checked
                        }
                        enabled: !page.busy && !page.receipt && page.selectableCount > 0
                        onClicked: page.controller.setAllCleanItemsChecked(checkState === Qt.Checked)
                    }
                    HeaderLabel { Layout.fillWidth: true; text: qsTr("项目") }
                    HeaderLabel {
                        objectName: "cleanup.headerLocation"
                        Layout.preferredWidth: table.locationWidth
                        text: page.receipt ? qsTr("状态") : qsTr("位置")
                    }
                    HeaderLabel {
                        Layout.preferredWidth: table.sizeWidth
                        text: page.receipt ? qsTr("释放空间") : qsTr("大小")
                    }
                    HeaderLabel {
                        Layout.preferredWidth: table.riskWidth
                        text: page.receipt ? qsTr("原因") : qsTr("风险")
                    }
                    HeaderLabel {
                        Layout.preferredWidth: table.actionWidth
                        visible: !page.receipt
                        text: qsTr("处理方式")
                    }
                }
            }

            ListView {
                id: cleanList
                objectName: "cleanup.results"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                reuseItems: true
                model: page.cleaningMode ? page.cleanModel : null
                ScrollBar.vertical: ScrollBar {}
                // One result or receipt row; the check goes to the controller by the
                // row's index in its own list, whatever the filter shows.
                delegate: Rectangle {
                    id: row
                    required property var modelData
                    required property int index
                    readonly property var item: modelData || ({})
                    readonly property bool skipped: item.skipped === true
                    readonly property string path: String(item.path || "")

                    objectName: "cleanup.resultRow"
                    width: ListView.view ? ListView.view.width : 0
                    height: 56
                    color: index % 2 === 1 ? Theme.alternate : Theme.surface

                    Rectangle {
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        height: 1
                        color: Theme.border
                    }

                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 12
                        anchors.rightMargin: 12
                        spacing: 12

                        AppCheckBox {
                            objectName: "cleanup.rowCheck"
                            Accessible.name: String(row.item.title || row.item.name || "")
                            // Rows of one rule share a title: the path tells them apart.
                            Accessible.description: row.path
                            checked: row.item.checked === true
                            enabled: !page.busy && row.item.selectable === true && !page.receipt
                            onClicked: page.controller.setCleanItemChecked(Number(row.item.sourceRow), checked)
                        }
                        UiIcon {
                            Layout.preferredWidth: 20
                            Layout.preferredHeight: 22
                            name: !page.receipt ? "file-document" : row.skipped ? "skipped" : row.item.ok === true ? "success"
                                : row.item.partial === true ? "warning" : "error"
                        }
                        AppText {
                            objectName: "cleanup.rowTitle"
                            Layout.fillWidth: true
                            Layout.minimumWidth: 0
                            color: Theme.text
                            // Two lines fit the row: a long title in a narrow
                            // window wraps before it elides.
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                            // An item judged by its age says how long it has gone unused.
                            text: String(row.item.title || row.item.name || "")
                                  + (row.item.ageText ? " · " + row.item.ageText : "")
                                  + (row.item.rightText ? " · " + row.item.rightText : "")
                            ElidedTextTip {}
                        }
                        AppText {
                            objectName: "cleanup.rowLocation"
                            Layout.preferredWidth: table.locationWidth
                            Layout.maximumWidth: table.locationWidth
                            color: Theme.muted
                            elide: Text.ElideMiddle
                            text: !page.receipt ? row.path : row.skipped ? qsTr("已跳过") : row.item.ok === true ? qsTr("成功")
                                : row.item.partial === true ? qsTr("部分清理") : qsTr("失败")
                            MouseArea {
                                id: pathMouse
                                anchors.fill: parent
                                hoverEnabled: true
                                onDoubleClicked: page.controller.revealFile(row.path)
                            }
                            ToolTip.visible: pathMouse.containsMouse && row.path !== ""
                            ToolTip.text: row.path
                        }
                        AppText {
                            Layout.preferredWidth: table.sizeWidth
                            Layout.maximumWidth: table.sizeWidth
                            color: Theme.text
                            elide: Text.ElideRight
                            text: String(row.item.sizeText || "")
                            ElidedTextTip {}
                        }
                        AppText {
                            objectName: "cleanup.rowRisk"
                            Layout.preferredWidth: table.riskWidth
                            Layout.maximumWidth: table.riskWidth
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                            color: row.item.selectable === false ? Theme.muted : Theme.text
                            text: I18n.saved(page.receipt ? row.item.message : row.item.risk)
                            MouseArea {
                                id: reasonMouse
                                anchors.fill: parent
                                hoverEnabled: true
                                acceptedButtons: Qt.NoButton
                            }
                            ToolTip.visible: reasonMouse.containsMouse && ToolTip.text !== ""
                            ToolTip.text: I18n.saved(page.receipt ? row.item.message : row.item.reason)
                        }
                        AppText {
                            objectName: "cleanup.rowAction"
                            Layout.preferredWidth: table.actionWidth
                            Layout.maximumWidth: table.actionWidth
                            visible: !page.receipt
                            color: Theme.muted
                            elide: Text.ElideRight
                            text: I18n.saved(row.item.action) || "—"
                            ElidedTextTip {}
                        }
                    }
                }

                AppText {
                    objectName: "cleanup.emptyText"
                    anchors.centerIn: parent
                    width: Math.max(0, cleanList.width - 24)
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    color: Theme.muted
                    visible: cleanList.count === 0
                    text: page.busy ? qsTr("正在分析候选项目…")
                        : page.progress === 100
                          ? qsTr("当前分析范围未发现候选项，可调整清理策略后重新扫描")
                          : qsTr("点击开始扫描，查看候选项目")
                }
            }
        }
    }

    // One row of the group column: a folder, a category or a receipt status.
    component GroupRow: ItemDelegate {
        id: groupRow
        readonly property var page: resultTable.page
        property string key
        property string title
        // "N 项 · size": the folder model makes it; the other views from their group.
        // The label holds it, so that a batch renews one script text per row.
        property alias detailText: detailLabel.text

        objectName: "cleanup.groupRow"
        width: ListView.view ? ListView.view.width : 0
        height: 64
        highlighted: key === page.activeFilter
        hoverEnabled: true
        padding: 0
        leftPadding: 12
        rightPadding: 12
        background: Rectangle {
            color: groupRow.highlighted ? Theme.subtle : groupRow.hovered ? Theme.hover : Theme.surface
        }
        contentItem: Item {
            implicitHeight: groupText.implicitHeight
            ColumnLayout {
                id: groupText
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                AppText {
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    font.pixelSize: 13
                    color: Theme.text
                    text: groupRow.title
                    elide: page.directoryView ? Text.ElideMiddle : Text.ElideRight
                }
                AppText {
                    id: detailLabel
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    font.pixelSize: 12
                    color: Theme.muted
                    elide: Text.ElideRight
                }
            }
        }
        ToolTip.visible: hovered && ToolTip.text !== ""
        onClicked: {
            if (page.directoryView)
                page.directory = key
            else
                page.category = key
        }
    }

    WordWidths { id: wordWidths }

    component HeaderLabel: AppText {
        Layout.minimumWidth: 0
        color: Theme.muted
        elide: Text.ElideRight

        // Some languages' headings are wider than their fixed columns.
        ElidedTextTip {}
    }
}
