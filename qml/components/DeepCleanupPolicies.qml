import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The deep mode's rules as one flat list: each row names its category in its
// second line beside the rule's live scan state. The boxes choose what the
// next deep analysis applies; the list is rebuilt from the controller's
// policies at every change.
// A click never turns a box by itself: it asks the controller for the other
// state, and the box shows what the controller's next rows say, so a request
// the controller refuses leaves the box as it was.
Panel {
    id: panel

    required property var controller
    // Built only while shown: the other cleaning modes renew the policies
    // with every live scan update too, and a hidden list would still make
    // and fill its rows each time.
    readonly property var rules: {
        const groups = visible && controller ? controller.cleanupPolicies : undefined
        const flat = []
        const count = groups && groups.length > 0 ? groups.length : 0
        for (let g = 0; g < count; ++g) {
            const group = groups[g] || ({})
            const groupRules = group.rules && group.rules.length > 0 ? group.rules : []
            for (let r = 0; r < groupRules.length; ++r) {
                const rule = Object.assign({}, groupRules[r] || ({}))
                rule.categoryTitle = String(group.title ?? "")
                flat.push(rule)
            }
        }
        return flat
    }
    readonly property int checkedCount: rules.filter(rule => rule.checked === true).length

    readonly property bool _busy: !!controller && controller.busy === true
    // The risk and handling columns take their widest word, within a share
    // of the panel that leaves the rules their room; beyond it a word elides
    // and shows whole in a tool tip.
    readonly property real _riskWidth: Math.max(55, Math.min(width * 0.16,
                                                             _words.widest([qsTr("风险")].concat(_words.riskWords))))
    readonly property real _actionWidth: Math.max(86, Math.min(width * 0.22,
                                                               _words.widest([qsTr("处理方式")].concat(_words.actionWords))))
    readonly property int _allState: checkedCount === 0 ? Qt.Unchecked
                                     : checkedCount === rules.length ? Qt.Checked : Qt.PartiallyChecked

    function secondLine(rule) {
        const status = rule.scanText ? I18n.saved(rule.scanText) : qsTr("待扫描")
        return I18n.saved(rule.categoryTitle) + " · " + status
    }

    function toolTipText(rule) {
        const patterns = String(rule.patterns ?? "")
        return String(rule.path ?? "") + (patterns !== "" ? qsTr("\n匹配：%1").arg(patterns) : "")
    }

    WordWidths { id: _words }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 14
        spacing: 8

        // Anchored rather than laid out: the row kept the count's first
        // width when its plural form widened it, and painted it past the edge.
        Item {
            Layout.fillWidth: true
            implicitHeight: Math.max(rulesTitle.implicitHeight, rulesCount.implicitHeight)

            AppText {
                id: rulesTitle
                anchors.left: parent.left
                anchors.right: rulesCount.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("候选清理项")
                color: Theme.text
                font.pixelSize: 20
                font.bold: true
                elide: Text.ElideRight
            }
            AppText {
                id: rulesCount
                objectName: "cleanup.deep.rulesCount"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("已选 %1 / %n 项", "", panel.rules.length).arg(panel.checkedCount)
                color: Theme.muted
                font.pixelSize: 12
            }
        }

        AppText {
            Layout.fillWidth: true
            text: qsTr("扫描所选磁盘中的日志、崩溃转储、缓存等，分析后显示具体文件和大小。")
            color: Theme.muted
            font.pixelSize: 12
            wrapMode: Text.Wrap
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 10

            AppCheckBox {
                objectName: "cleanup.deep.rulesAll"
                Layout.preferredWidth: 22
                tristate: true
                checkState: panel._allState
                nextCheckState: function() { return checkState }
                enabled: !panel._busy
                Accessible.name: qsTr("全选")
                onClicked: panel.controller.setCleanupCategoryChecked("", checkState !== Qt.Checked)
            }
            AppText {
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                text: qsTr("清理项 / 匹配规则")
                color: Theme.muted
                elide: Text.ElideRight
            }
            AppText {
                Layout.preferredWidth: panel._riskWidth
                text: qsTr("风险")
                color: Theme.muted
                elide: Text.ElideRight
            }
            AppText {
                Layout.preferredWidth: panel._actionWidth
                text: qsTr("处理方式")
                color: Theme.muted
                elide: Text.ElideRight
            }
        }

        ListView {
            id: ruleList
            objectName: "cleanup.deep.rules"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            reuseItems: true
            // A count, not the list: the rules come anew with every live scan
            // update, and kept rows only re-read their values.
            model: panel.rules.length
            ScrollBar.vertical: ScrollBar {}

            delegate: Rectangle {
                id: ruleRow

                required property int index
                readonly property var rule: panel.rules[index] || ({})
                readonly property string ruleId: String(rule.id ?? "")

                width: ruleList.width
                height: 64
                color: index % 2 === 1 ? Theme.alternate : Theme.surface

                RowLayout {
                    anchors.fill: parent
                    spacing: 10

                    AppCheckBox {
                        objectName: "cleanup.deep.rule." + ruleRow.ruleId
                        Layout.preferredWidth: 22
                        checked: ruleRow.rule.checked === true
                        nextCheckState: function() { return checkState }
                        enabled: !panel._busy
                        Accessible.name: I18n.saved(ruleRow.rule.title)
                        onClicked: panel.controller.setCleanupPolicyChecked(ruleRow.ruleId, !checked)
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                        spacing: 4

                        AppText {
                            Layout.fillWidth: true
                            text: I18n.saved(ruleRow.rule.title)
                            color: Theme.text
                            elide: Text.ElideRight
                            ElidedTextTip {}
                        }
                        AppText {
                            objectName: "cleanup.deep.ruleStatus." + ruleRow.ruleId
                            Layout.fillWidth: true
                            text: panel.secondLine(ruleRow.rule)
                            color: ruleRow.rule.scanState === "scanning" ? Theme.primary : Theme.muted
                            font.pixelSize: 12
                            elide: Text.ElideRight

                            readonly property alias toolTip: statusTip
                            HoverHandler { id: statusHover }
                            PlainToolTip {
                                id: statusTip
                                visible: statusHover.hovered
                                text: panel.toolTipText(ruleRow.rule)
                            }
                        }
                    }
                    AppText {
                        Layout.preferredWidth: panel._riskWidth
                        Layout.maximumWidth: panel._riskWidth
                        text: I18n.saved(ruleRow.rule.risk)
                        color: Theme.muted
                        font.pixelSize: 13
                        elide: Text.ElideRight
                        ElidedTextTip {}
                    }
                    AppText {
                        Layout.preferredWidth: panel._actionWidth
                        Layout.maximumWidth: panel._actionWidth
                        text: I18n.saved(ruleRow.rule.action)
                        color: Theme.muted
                        font.pixelSize: 13
                        elide: Text.ElideRight
                        ElidedTextTip {}
                    }
                }
            }
        }

        AppText {
            Layout.fillWidth: true
            text: qsTr("分析不删除文件；需复核及仅报告项目不会自动清理。")
            color: Theme.muted
            font.pixelSize: 12
            wrapMode: Text.Wrap
        }
    }
}
