import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrevo

// The bottom row of the cleanup page: the selection of the mode on show, the
// controller's status and the commands that change the system. Whatever
// removes, uninstalls or moves something goes through the page's
// confirmation first.
Panel {
    id: bar

    required property var page

    signal loadReceiptRequested()

    objectName: "cleanup.actionBar"
    // As tall as the status needs: an outcome with counts, sizes and a note
    // on what was not analysed may take more than two lines where the
    // commands leave it little room.
    implicitHeight: actions.implicitHeight + 24

    RowLayout {
        id: actions
        anchors.fill: parent
        anchors.margins: 12
        spacing: 10

        AppCheckBox {
            objectName: "cleanup.selectAll"
            visible: page.cleaningSelection
            text: qsTr("全选可执行项")
            checkState: page.selectionState
            nextCheckState: function() { return checkState === Qt.Checked ? Qt.Unchecked : Qt.Checked }
            enabled: !page.busy && page.selectableCount > 0
            onClicked: page.controller.setAllCleanItemsChecked(checkState === Qt.Checked)
        }
        AppCheckBox {
            objectName: "cleanup.selectAllCopies"
            visible: page.mode === CleanupMode.Duplicate
            text: qsTr("全选多余副本")
            checkState: page.duplicates ? [Qt.Unchecked, Qt.PartiallyChecked, Qt.Checked][
                                              Math.max(0, Math.min(2, Number(page.duplicates.checkState) || 0))]
                                        : Qt.Unchecked
            nextCheckState: function() { return checkState === Qt.Checked ? Qt.Unchecked : Qt.Checked }
            enabled: !page.busy && page.duplicates !== null && Number(page.duplicates.groupCount) > 0
            onClicked: page.duplicates.setAllChecked(checkState === Qt.Checked)
        }
        AppText {
            objectName: "cleanup.selectionCount"
            color: Theme.muted
            visible: text !== ""
            text: page.cleaningSelection ? qsTr("已选 %n 项", "", page.selectedCount)
                : page.mode === CleanupMode.Duplicate
                  ? qsTr("已选 %n 个 · %1", "", page.duplicates ? Number(page.duplicates.selectedCount) || 0 : 0)
                                          .arg(page.duplicates ? String(page.duplicates.selectedSize || "0 B")
                                                               : "0 B")
                  : ""
        }
        AppText {
            id: statusText
            objectName: "cleanup.status"
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            font.pixelSize: 12
            color: Theme.muted
            // Outcome messages carry counts and sizes: the bar grows to
            // keep them whole; past four lines the tip shows the rest.
            wrapMode: Text.Wrap
            maximumLineCount: 4
            elide: Text.ElideRight
            text: page.controller ? I18n.saved(page.controller.statusMessage) : ""
            HoverHandler { id: statusHover }
            ToolTip.visible: statusHover.hovered && text !== ""
            ToolTip.text: text
        }
        AppButton {
            objectName: "cleanup.clearSelection"
            visible: page.cleaningSelection
            enabled: !page.busy
            text: qsTr("清空选择")
            onClicked: page.controller.setAllCleanItemsChecked(false)
        }
        AppButton {
            objectName: "cleanup.execute"
            visible: page.cleaningSelection
            primary: true
            enabled: !page.busy && !!page.controller && page.controller.hasCleanPlan === true
                     && page.selectedCount > 0
            text: page.mode === CleanupMode.Slim ? qsTr("开始瘦身") : qsTr("清理选中项目")
            onClicked: page.confirm("clean")
        }
        AppButton {
            objectName: "cleanup.moveToTrash"
            visible: page.mode === CleanupMode.Duplicate
            primary: true
            enabled: !page.busy && page.duplicates !== null && Number(page.duplicates.selectedCount) > 0
            text: qsTr("移入回收站")
            onClicked: page.confirm("duplicates")
        }
        AppButton {
            objectName: "cleanup.clearCopies"
            visible: page.mode === CleanupMode.Duplicate
            enabled: !page.busy && page.duplicates !== null
            text: qsTr("清空勾选")
            onClicked: page.duplicates.setAllChecked(false)
        }
        AppButton {
            objectName: "cleanup.openReceipt"
            visible: page.mode === CleanupMode.Migration && String(page.migration.receiptPath || "") !== ""
            text: qsTr("打开回执")
            onClicked: page.controller.openFile(String(page.migration.receiptPath))
        }
        AppButton {
            objectName: "cleanup.loadReceipt"
            visible: page.mode === CleanupMode.Migration
            enabled: !page.busy
            text: qsTr("载入回执")
            onClicked: bar.loadReceiptRequested()
        }
        AppButton {
            objectName: "cleanup.rollback"
            visible: page.mode === CleanupMode.Migration
            enabled: !page.busy && page.migration.canRollback === true
            text: qsTr("回滚迁移")
            onClicked: page.confirm("rollback")
        }
        AppButton {
            objectName: "cleanup.checkMigration"
            visible: page.mode === CleanupMode.Migration
            enabled: page.destination !== "" && !page.busy
            text: qsTr("检查迁移计划")
            onClicked: page.controller.prepareMigration(page.destination)
        }
        AppButton {
            objectName: "cleanup.executeMigration"
            visible: page.mode === CleanupMode.Migration
            primary: true
            enabled: !page.busy && page.migration.ready === true
            text: qsTr("执行迁移")
            onClicked: page.confirm("migration")
        }
    }
}
