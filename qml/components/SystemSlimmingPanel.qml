import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The slimming mode's rules, one row each, with what they occupy and what to
// do about it. In the policy view the boxes choose which rules the next
// analysis measures; in the result view they choose, rule by rule, which found
// items the clean action takes. Rows and check states are the controller's.
// A click never turns a box by itself: it asks the controller for the other
// state, and the box shows what the controller's next rows say, so a request
// the controller refuses leaves the box as it was.
Panel {
    id: panel

    property var controller
    property bool policies: false
    readonly property var rows: {
        const list = controller ? controller.slimmingItems : undefined
        return list && list.length > 0 ? list : []
    }
    property string selectedId: ""
    readonly property var selected: {
        for (let i = 0; i < rows.length; ++i) {
            if (rows[i] && String(rows[i].id ?? "") === selectedId)
                return rows[i]
        }
        return ({})
    }
    readonly property real nameWidth: Math.max(156, 0.21 * width)
    readonly property real sizeWidth: 112
    // As wide as the heading and the rows' advice, within a share of the
    // panel; beyond it the advice elides and shows whole in a tool tip.
    readonly property real adviceWidth: Math.max(140, Math.min(width * 0.3, _words.widest(
        [qsTr("处理建议")].concat(rows.map(row => I18n.saved((row || ({})).recommendation ?? ""))))))

    readonly property bool _busy: !!controller && controller.busy === true

    WordWidths { id: _words }
    readonly property int _headerState: {
        let checkedCount = 0
        let available = 0
        let partial = false
        for (let i = 0; i < rows.length; ++i) {
            const row = rows[i] || ({})
            if (policies) {
                ++available
                if (row.scanChecked === true)
                    ++checkedCount
            } else {
                if (row.selectable === true)
                    ++available
                const state = Number(row.checkState)
                if (state === Qt.Checked)
                    ++checkedCount
                else if (state === Qt.PartiallyChecked)
                    partial = true
            }
        }
        if (partial)
            return Qt.PartiallyChecked
        if (checkedCount === 0)
            return Qt.Unchecked
        return checkedCount === available ? Qt.Checked : Qt.PartiallyChecked
    }
    readonly property int _available: {
        let count = 0
        for (let i = 0; i < rows.length; ++i) {
            if (policies || (rows[i] && rows[i].selectable === true))
                ++count
        }
        return count
    }
    readonly property string _selectedPath: String(selected.path ?? "")
    readonly property string _systemAction: String(selected.systemAction ?? "")
    readonly property string _description: selected.description ? I18n.saved(selected.description) : ""

    onRowsChanged: keepSelection()
    Component.onCompleted: keepSelection()

    // The selection follows its rule through new lists; a rule no longer
    // listed hands it to the first row.
    function keepSelection() {
        for (let i = 0; i < rows.length; ++i) {
            if (rows[i] && String(rows[i].id ?? "") === selectedId)
                return
        }
        selectedId = rows.length > 0 && rows[0] ? String(rows[0].id ?? "") : ""
    }

    function rowCheckState(row) {
        if (policies)
            return row.scanChecked === true ? Qt.Checked : Qt.Unchecked
        const state = Number(row.checkState)
        return state === 2 ? Qt.Checked : state === 1 ? Qt.PartiallyChecked : Qt.Unchecked
    }

    function setAllChecked(checked) {
        if (policies)
            controller.setCleanupCategoryChecked("", checked)
        else
            controller.setAllCleanItemsChecked(checked)
    }

    function setRowChecked(row, checked) {
        const id = String(row.id ?? "")
        selectedId = id
        if (policies)
            controller.setCleanupPolicyChecked(id, checked)
        else
            controller.setSlimItemChecked(id, checked)
    }

    function openLocation() {
        const firstRoot = _selectedPath.split("\n")[0]
        controller.revealFile(firstRoot)
    }

    function toolText(action) {
        if (action === "language")
            return qsTr("打开语言设置")
        if (action === "disk-cleanup")
            return qsTr("打开磁盘清理")
        return qsTr("打开存储设置")
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 10
        spacing: 6

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 30
            color: Theme.hover

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 6
                anchors.rightMargin: 6
                spacing: 10

                AppCheckBox {
                    objectName: "cleanup.slimming.selectAll"
                    Layout.preferredWidth: 22
                    // The strip is 30 px high.
                    implicitHeight: 24
                    tristate: true
                    checkState: panel._headerState
                    nextCheckState: function() { return checkState }
                    enabled: !panel._busy && panel._available > 0
                    Accessible.name: qsTr("全选")
                    onClicked: panel.setAllChecked(checkState !== Qt.Checked)
                }
                AppText {
                    Layout.preferredWidth: panel.nameWidth
                    text: qsTr("项目")
                    color: Theme.muted
                    elide: Text.ElideRight
                }
                AppText {
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    text: qsTr("位置")
                    color: Theme.muted
                    elide: Text.ElideRight
                }
                AppText {
                    Layout.preferredWidth: panel.sizeWidth
                    text: qsTr("占用大小")
                    color: Theme.muted
                    elide: Text.ElideRight
                }
                AppText {
                    Layout.preferredWidth: panel.adviceWidth
                    text: qsTr("处理建议")
                    color: Theme.muted
                    elide: Text.ElideRight
                }
            }
        }

        ListView {
            id: slimList
            objectName: "cleanup.slimmingList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            // One row at least: the description below takes the room it
            // needs in the smallest window.
            Layout.minimumHeight: 42
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            // A count, not the list: the rows come anew with every live update
            // of an analysis, and kept rows only re-read their values.
            model: panel.rows.length
            ScrollBar.vertical: ScrollBar {}

            delegate: Rectangle {
                id: slimRow

                required property int index
                readonly property var row: panel.rows[index] || ({})
                readonly property string ruleId: String(row.id ?? "")
                readonly property string path: String(row.path ?? "")

                objectName: "cleanup.slimmingRow." + ruleId
                width: slimList.width
                height: 42
                color: ruleId === panel.selectedId ? Theme.subtle : index % 2 === 1 ? Theme.alternate : Theme.surface

                MouseArea {
                    anchors.fill: parent
                    onClicked: panel.selectedId = slimRow.ruleId
                }

                Rectangle {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    height: 1
                    color: Theme.border
                }

                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 6
                    anchors.rightMargin: 6
                    spacing: 10

                    AppCheckBox {
                        objectName: "cleanup.slimmingCheck." + slimRow.ruleId
                        Layout.preferredWidth: 22
                        tristate: true
                        checkState: panel.rowCheckState(slimRow.row)
                        nextCheckState: function() { return checkState }
                        enabled: !panel._busy && (panel.policies || slimRow.row.selectable === true)
                        Accessible.name: I18n.saved(slimRow.row.title)
                        onClicked: panel.setRowChecked(slimRow.row, checkState !== Qt.Checked)
                    }
                    AppText {
                        Layout.preferredWidth: panel.nameWidth
                        Layout.maximumWidth: panel.nameWidth
                        text: I18n.saved(slimRow.row.title)
                        color: Theme.text
                        font.pixelSize: 13
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        ElidedTextTip {}
                    }
                    AppText {
                        objectName: "cleanup.slimmingPath." + slimRow.ruleId
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                        text: slimRow.path.replace(/\n/g, qsTr("；"))
                        color: Theme.muted
                        font.pixelSize: 12
                        elide: Text.ElideMiddle

                        readonly property alias toolTip: pathTip
                        HoverHandler { id: pathHover }
                        PlainToolTip {
                            id: pathTip
                            visible: pathHover.hovered
                            text: slimRow.path
                        }
                    }
                    AppText {
                        objectName: "cleanup.slimmingSize." + slimRow.ruleId
                        Layout.preferredWidth: panel.sizeWidth
                        Layout.maximumWidth: panel.sizeWidth
                        text: String(slimRow.row.sizeText ?? "")
                        color: slimRow.row.scanState === "scanning" ? Theme.primary : Theme.text
                        font.pixelSize: 12
                        elide: Text.ElideRight
                        ElidedTextTip {}
                    }
                    AppText {
                        objectName: "cleanup.slimmingAdvice." + slimRow.ruleId
                        Layout.preferredWidth: panel.adviceWidth
                        Layout.maximumWidth: panel.adviceWidth
                        text: I18n.saved(slimRow.row.recommendation)
                        color: slimRow.row.selectable === true ? Theme.primary : Theme.muted
                        font.pixelSize: 12
                        elide: Text.ElideRight
                        ElidedTextTip {}
                    }
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Theme.border
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            AppText {
                objectName: "cleanup.slimming.heading"
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                text: panel.selected.title ? I18n.saved(panel.selected.title) : qsTr("项目说明")
                color: Theme.text
                font.bold: true
                elide: Text.ElideRight
            }
            AppButton {
                objectName: "cleanup.slimming.openLocation"
                text: qsTr("打开位置")
                enabled: panel._selectedPath !== "" && (Number(panel.selected.count) || 0) > 0 && !panel._busy
                onClicked: panel.openLocation()
            }
            AppButton {
                objectName: "cleanup.slimming.systemTool"
                visible: panel._systemAction !== ""
                text: panel.toolText(panel._systemAction)
                enabled: !panel._busy
                onClicked: panel.controller.openSlimSystemTool(String(panel.selected.id ?? ""))
            }
        }

        AppText {
            id: description
            objectName: "cleanup.slimming.description"
            Layout.fillWidth: true
            // The whole text, however tall its script's lines are; two lines
            // at least, so that the rows above stay put from one item to the
            // next. Beyond four lines it elides and shows whole in the tip.
            Layout.preferredHeight: Math.max(implicitHeight, 2 * descriptionFont.lineSpacing)
            text: panel._description !== "" ? panel._description
                  : qsTr("点击项目查看建议和处理影响。目录占用不等于可释放空间；输入法、组件备份和安装器缓存不作为普通垃圾直接删除。")
            color: Theme.muted
            font.pixelSize: 12
            wrapMode: Text.Wrap
            maximumLineCount: 4
            elide: Text.ElideRight

            FontMetrics {
                id: descriptionFont
                font: description.font
            }

            readonly property alias toolTip: descriptionTip
            HoverHandler { id: descriptionHover }
            PlainToolTip {
                id: descriptionTip
                visible: descriptionHover.hovered
                text: parent.text
            }
        }
    }
}
