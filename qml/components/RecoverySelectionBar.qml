import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrevo

// The strip under the results: how many found files are checked, what saving
// them does to a running scan, and the command that saves them.
ColumnLayout {
    id: bar

    required property var controller

    readonly property var results: controller ? controller.resultModel || null : null
    // The controller's state as the bar reads it.
    readonly property bool busy: !!controller && controller.busy === true
    readonly property bool paused: !!controller && controller.paused === true
    readonly property bool canRecover: !!controller && controller.canRecover === true

    signal recoverRequested()

    objectName: "recovery.selectionBar"
    spacing: 0

    function checkedCount() {
        const count = results ? Number(results.checkedCount) : 0
        return Number.isInteger(count) ? count : 0
    }

    function checkedSizeText() {
        return results && results.checkedSizeText ? String(results.checkedSizeText) : "0 B"
    }

    // What saving the checked files will do to a scan, or why it must wait.
    function selectionHint() {
        if (controller && controller.loadingScanState === true)
            return qsTr("加载完成后可恢复")
        if (controller && controller.recovering === true)
            return qsTr("正在保存选中文件")
        if (canRecover && busy)
            return paused ? qsTr("恢复后保持暂停") : qsTr("恢复时自动暂停扫描")
        return ""
    }

    Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: Theme.border }

    // The button sits beside the check box and the count while they and the
    // hint fit whole there, and under them otherwise. The hint goes with the
    // button: under the count it has the row beside the button to itself.
    GridLayout {
        id: selectionGrid
        readonly property real besideNeed: selectAllBox.implicitWidth + summaryText.implicitWidth
                                           + 2 * selectionRow.spacing + columnSpacing + recoverButton.implicitWidth
                                           + selectionHint.implicitWidth
        // Decided after the layout pass that changed a width: Qt 6.4's
        // layouts drop a rearrangement asked for during their own pass.
        property bool stacked: false
        onWidthChanged: LateCall.post(selectionGrid, "placeButton")
        onBesideNeedChanged: LateCall.post(selectionGrid, "placeButton")
        function placeButton() {
            // Not laid out yet: nothing to decide.
            if (width > 0)
                stacked = width < besideNeed
        }
        Layout.fillWidth: true
        Layout.margins: 12
        columns: stacked ? 1 : 2
        columnSpacing: 14
        rowSpacing: 8

        RowLayout {
            id: selectionRow
            Layout.fillWidth: selectionGrid.stacked
            Layout.minimumWidth: 0
            spacing: 14

            // Its own state, not the model's checks; but a list emptied (a new
            // scan) or left with nothing checked is not "all selected".
            AppCheckBox {
                id: selectAllBox
                objectName: "recovery.selectAll"
                text: qsTr("全选当前结果")
                onClicked: {
                    if (bar.results)
                        bar.results.setVisibleChecked(checked)
                }
                Connections {
                    target: bar.results
                    function onCountChanged() {
                        if (bar.results.count === 0)
                            selectAllBox.checked = false
                    }
                    function onSelectionChanged() {
                        if (bar.checkedCount() === 0)
                            selectAllBox.checked = false
                    }
                }
            }
            // The count and size stay whole; the hint gives way and shows
            // itself whole in its tool tip.
            AppText {
                id: summaryText
                objectName: "recovery.selectionSummary"
                Layout.minimumWidth: implicitWidth
                color: Theme.muted
                font.pixelSize: 14
                text: qsTr("已选 %n 个文件 · 共 %1", "", bar.checkedCount()).arg(bar.checkedSizeText())
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            spacing: 14
            AppText {
                id: selectionHint
                objectName: "recovery.selectionHint"
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                elide: Text.ElideRight
                color: Theme.muted
                font.pixelSize: 12
                text: bar.selectionHint()

                HoverHandler { id: hintHover }
                ToolTip.visible: hintHover.hovered && selectionHint.truncated
                ToolTip.text: selectionHint.text
            }
            AppButton {
                id: recoverButton
                objectName: "recovery.recoverSelected"
                Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
                text: qsTr("恢复选中文件")
                primary: true
                enabled: bar.canRecover && bar.checkedCount() > 0
                onClicked: bar.recoverRequested()
            }
        }
    }
}
