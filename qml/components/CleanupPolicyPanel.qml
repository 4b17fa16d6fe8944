import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrevo

// The analysis scope of the one-click and privacy modes: the mode's rules by
// category with their live scan states, and in the privacy mode the user's
// privacy options. Every box is bound to the controller's rows and a click
// only forwards the request; the panel keeps no more than which categories
// are open.
// A click never turns a box by itself: it asks the controller for the other
// state, and the box shows what the controller's next rows say, so a request
// the controller refuses leaves the box as it was.
Panel {
    id: panel

    required property var controller
    // Category key -> open (true) or closed (false); replaced, never edited
    // in place, so that every binding reading it sees a change.
    property var expanded: ({})
    // The groups as list rows, read from the controller's `cleanupPolicies`.
    // A live scan renews the groups with every update; the rows change only
    // where they differ, and no update is turned into script objects.
    readonly property alias policyModel: ownPolicies
    readonly property int groupCount: policyModel.count
    readonly property int allState: policyModel.allState

    CleanupPolicyList {
        id: ownPolicies
        source: panel.controller
    }

    readonly property bool _busy: !!controller && controller.busy === true
    readonly property bool _privacyMode: !!controller && controller.selectedMode === CleanupMode.Privacy
    readonly property var _privacyRows: {
        const rows = _privacyMode ? controller.privacyOptions : undefined
        return rows && rows.length > 0 ? rows : []
    }
    readonly property string _policyError: controller && controller.policyError ? String(controller.policyError) : ""

    objectName: "cleanup.policies"

    Connections {
        target: panel.policyModel
        function onGroupsChanged() { panel.openScanningGroups() }
    }
    onPolicyModelChanged: openScanningGroups()
    Component.onCompleted: openScanningGroups()

    // A category opens by itself when its scan starts, unless the user has
    // already opened or closed it.
    function openScanningGroups() {
        const scanning = policyModel.scanningCategories()
        if (scanning.length === 0)
            return
        const next = Object.assign({}, expanded)
        let added = false
        for (const key of scanning) {
            if (!Object.prototype.hasOwnProperty.call(next, key)) {
                next[key] = true
                added = true
            }
        }
        if (added)
            expanded = next
    }

    function isExpanded(category, scanning) {
        return Object.prototype.hasOwnProperty.call(expanded, category) ? expanded[category] === true : scanning
    }

    function toggleExpanded(category, scanning) {
        const next = Object.assign({}, expanded)
        next[category] = !isExpanded(category, scanning)
        expanded = next
    }

    function countText(scanText, selectedCount, ruleCount) {
        if (scanText !== "")
            return I18n.saved(scanText)
        return qsTr("已选 %1 / %2 条规则").arg(selectedCount).arg(ruleCount)
    }

    function actionText(action) {
        const shown = I18n.saved(action)
        return shown === qsTr("系统工具") ? qsTr("需系统工具") : shown
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 6

        AppText {
            objectName: "cleanup.privacyHeading"
            visible: privacyFlow.visible
            Layout.fillWidth: true
            text: qsTr("隐私设置 · 仅记录选择，在 Linux 上不起作用")
            font.bold: true
            color: Theme.text
            elide: Text.ElideRight
        }

        Flow {
            id: privacyFlow
            objectName: "cleanup.privacyOptions"
            visible: panel._privacyRows.length > 0
            Layout.fillWidth: true
            Layout.preferredHeight: visible ? implicitHeight : 0
            spacing: 12

            Repeater {
                model: panel._privacyRows.length
                AppCheckBox {
                    required property int index
                    readonly property var modelData: panel._privacyRows[index] || ({})
                    objectName: "cleanup.privacy." + String(modelData.id ?? "")
                    text: I18n.saved(modelData.title)
                    checked: modelData.checked === true
                    nextCheckState: function() { return checkState }
                    enabled: !panel._busy
                    onClicked: panel.controller.setPrivacyOption(String(modelData.id ?? ""), !checked)
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 12

            AppCheckBox {
                objectName: "cleanup.policies.selectAll"
                text: qsTr("全选分析范围")
                tristate: true
                checkState: panel.allState
                nextCheckState: function() { return checkState }
                enabled: !panel._busy && panel.groupCount > 0
                onClicked: panel.controller.setCleanupCategoryChecked("", checkState !== Qt.Checked)
            }
            AppText {
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                text: qsTr("展开分类选择具体规则；分析不会删除文件")
                color: Theme.muted
                font.pixelSize: 12
                elide: Text.ElideRight
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ListView {
                id: groupList
                objectName: "cleanup.policyList"
                anchors.fill: parent
                clip: true
                spacing: 6
                // Another set of rules (another mode's, or the first after start)
                // takes the rows already made.
                reuseItems: true
                model: panel.policyModel
                ScrollBar.vertical: ScrollBar {}

                // Roles arrive as typed properties: a live update renews the
                // shown rows without a script running for each.
                delegate: Column {
                    id: groupItem

                    required property string category
                    required property string title
                    required property int checkState
                    required property int selectedCount
                    required property int ruleCount
                    required property bool scanning
                    required property string scanText
                    required property var rules
                    readonly property bool open: panel.isExpanded(category, scanning)

                    width: groupList.width

                    Rectangle {
                        width: parent.width
                        height: 48
                        radius: 5
                        color: Theme.subtle

                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 8
                            anchors.rightMargin: 12
                            spacing: 8

                            AppButton {
                                objectName: "cleanup.policyExpand." + groupItem.category
                                quiet: true
                                iconName: groupItem.open ? "chevron-down" : "chevron-right"
                                iconSize: 12
                                leftPadding: 4
                                rightPadding: 4
                                Layout.preferredWidth: 26
                                Layout.minimumWidth: 26
                                Layout.preferredHeight: 30
                                Accessible.name: (groupItem.open ? qsTr("收拢 %1") : qsTr("展开 %1"))
                                                 .arg(I18n.saved(groupItem.title))
                                onClicked: panel.toggleExpanded(groupItem.category, groupItem.scanning)
                            }
                            AppCheckBox {
                                objectName: "cleanup.policyCategory." + groupItem.category
                                Layout.preferredWidth: 22
                                tristate: true
                                checkState: groupItem.checkState === 2 ? Qt.Checked
                                            : groupItem.checkState === 1 ? Qt.PartiallyChecked : Qt.Unchecked
                                nextCheckState: function() { return checkState }
                                enabled: !panel._busy
                                Accessible.name: I18n.saved(groupItem.title)
                                onClicked: panel.controller.setCleanupCategoryChecked(groupItem.category,
                                                                                      checkState !== Qt.Checked)
                            }
                            AppText {
                                Layout.fillWidth: true
                                Layout.minimumWidth: 0
                                text: I18n.saved(groupItem.title)
                                font.bold: true
                                color: Theme.text
                                elide: Text.ElideRight
                                ElidedTextTip {}
                            }
                            AppText {
                                objectName: "cleanup.policyCount." + groupItem.category
                                text: panel.countText(groupItem.scanText, groupItem.selectedCount, groupItem.ruleCount)
                                color: Theme.muted
                                font.pixelSize: 12
                                elide: Text.ElideRight
                                Layout.maximumWidth: Math.max(0, groupItem.width * 0.45)
                            }
                        }
                    }

                    Repeater {
                        model: groupItem.open ? groupItem.rules : null

                        Rectangle {
                            id: ruleRow

                            required property string ruleId
                            required property string title
                            required property string path
                            required property string patterns
                            required property string risk
                            required property string action
                            required property bool checked
                            required property string scanState
                            required property string scanText

                            width: groupItem.width
                            height: 66
                            color: Theme.surface

                            RowLayout {
                                anchors.fill: parent
                                anchors.leftMargin: 42
                                anchors.rightMargin: 12
                                spacing: 12

                                AppCheckBox {
                                    objectName: "cleanup.policyRule." + ruleRow.ruleId
                                    Layout.preferredWidth: 22
                                    checked: ruleRow.checked
                                    nextCheckState: function() { return checkState }
                                    enabled: !panel._busy
                                    Accessible.name: I18n.saved(ruleRow.title)
                                    onClicked: panel.controller.setCleanupPolicyChecked(ruleRow.ruleId, !checked)
                                }
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    Layout.minimumWidth: 0
                                    spacing: 4

                                    AppText {
                                        Layout.fillWidth: true
                                        text: I18n.saved(ruleRow.title)
                                        color: Theme.text
                                        elide: Text.ElideRight
                                        ElidedTextTip {}
                                    }
                                    AppText {
                                        objectName: "cleanup.policyPath." + ruleRow.ruleId
                                        Layout.fillWidth: true
                                        // One line, the places apart as the language sets list items apart.
                                        text: ruleRow.path.replace(/\n/g, qsTr("；"))
                                        color: Theme.muted
                                        font.pixelSize: 11
                                        elide: Text.ElideMiddle

                                        // Made only while hovered: a popup in every rule row
                                        // made opening a category slow.
                                        readonly property alias toolTip: pathTip.item
                                        HoverHandler { id: pathHover }
                                        Loader {
                                            id: pathTip
                                            active: pathHover.hovered
                                            sourceComponent: PlainToolTip {
                                                visible: true
                                                text: ruleRow.path + (ruleRow.patterns !== ""
                                                                      ? qsTr("\n匹配：%1").arg(ruleRow.patterns) : "")
                                            }
                                        }
                                    }
                                }
                                ColumnLayout {
                                    Layout.preferredWidth: 205
                                    Layout.maximumWidth: 205
                                    Layout.minimumWidth: 0
                                    spacing: 4

                                    AppText {
                                        objectName: "cleanup.policyStatus." + ruleRow.ruleId
                                        Layout.fillWidth: true
                                        text: {
                                            // Read once: a live rule scan renews it with every update.
                                            const scanText = ruleRow.scanText
                                            return scanText !== "" ? I18n.saved(scanText) : qsTr("待扫描")
                                        }
                                        font.pixelSize: 13
                                        color: ruleRow.scanState === "scanning" ? Theme.primary : Theme.text
                                        horizontalAlignment: Text.AlignRight
                                        elide: Text.ElideRight
                                        ElidedTextTip {}
                                    }
                                    AppText {
                                        objectName: "cleanup.policyRisk." + ruleRow.ruleId
                                        Layout.fillWidth: true
                                        text: I18n.saved(ruleRow.risk) + " · " + panel.actionText(ruleRow.action)
                                        font.pixelSize: 12
                                        color: Theme.muted
                                        horizontalAlignment: Text.AlignRight
                                        elide: Text.ElideRight
                                    }
                                }
                            }
                        }
                    }
                }
            }

            AppText {
                objectName: "cleanup.policyEmpty"
                anchors.centerIn: parent
                width: Math.max(0, groupList.width - 32)
                visible: panel.groupCount === 0
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                color: Theme.muted
                text: panel._policyError !== "" ? qsTr("规则加载失败：%1").arg(I18n.saved(panel._policyError))
                                                : qsTr("当前平台没有适用的清理规则")
            }
        }

        AppText {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            color: Theme.muted
            font.pixelSize: 12
            text: qsTr("分析遵循风险设置；仅报告和系统工具项目只提供检查结果。未安装的软件或不存在的路径不会产生候选项。")
        }
    }
}
