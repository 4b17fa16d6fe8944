import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrevo

// The deep mode's source column: the mounted volumes and the folders the user
// added, each checked when the next deep analysis covers it. The selection is
// the controller's list of scan roots; every change is sent back whole.
// A click never turns a box by itself: it asks the controller for the other
// state, and the box shows what the controller's next rows say, so a request
// the controller refuses leaves the box as it was.
Panel {
    id: panel

    required property var controller
    readonly property var selected: controller && controller.deepScanRoots ? controller.deepScanRoots : []
    readonly property var volumes: {
        // The controller reads the mounts afresh at every read: read it once.
        const rows = controller ? controller.diskRoots : undefined
        return rows && rows.length > 0 ? rows : []
    }
    readonly property var sources: {
        const rows = []
        const volumeKeys = new Set()
        for (let i = 0; i < volumes.length; ++i) {
            const volume = volumes[i] || ({})
            rows.push(volume)
            volumeKeys.add(key(volume.path))
        }
        for (let i = 0; i < selected.length; ++i) {
            const path = String(selected[i] ?? "")
            if (!volumeKeys.has(key(path)))
                rows.push({ path: path, displayName: path, custom: true })
        }
        return rows
    }

    readonly property bool _busy: !!controller && controller.busy === true

    signal chooseDirectory()

    // The key the controller itself compares its scan roots by: letter case
    // and backslashes are part of a Linux name, "." parts and doubled or
    // trailing separators are not.
    function key(path) {
        return LocalFolder.pathKey(String(path ?? ""))
    }

    function contains(path) {
        const wanted = key(path)
        for (let i = 0; i < selected.length; ++i) {
            if (key(selected[i]) === wanted)
                return true
        }
        return false
    }

    function toggle(path, checked) {
        const wanted = key(path)
        const next = []
        for (let i = 0; i < selected.length; ++i) {
            if (key(selected[i]) !== wanted)
                next.push(String(selected[i]))
        }
        if (checked)
            next.push(String(path ?? ""))
        controller.setDeepScanRoots(next)
    }

    function selectAll() {
        controller.setDeepScanRoots(sources.map(row => String(row.path ?? "")))
    }

    function invertSelection() {
        controller.setDeepScanRoots(sources.filter(row => !contains(row.path)).map(row => String(row.path ?? "")))
    }

    function usage(row) {
        const total = Number(row.totalBytes) || 0
        return total > 0 ? Math.min(1, Math.max(0, (Number(row.usedBytes) || 0) / total)) : 0
    }

    function capacityText(row) {
        return qsTr("%1 · 容量 %2").arg(row.fileSystem ? String(row.fileSystem) : qsTr("磁盘"))
                                   .arg(row.totalText ? String(row.totalText) : "—")
    }

    function freeText(row) {
        return qsTr("可用 %1（%2%）").arg(row.freeText ? String(row.freeText) : "—")
                                   .arg((Number(row.freePercent) || 0).toFixed(1))
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 14
        spacing: 8

        AppText {
            Layout.fillWidth: true
            text: qsTr("扫描磁盘")
            font.bold: true
            font.pixelSize: 20
            color: Theme.text
            // The column is narrow: a longer language's heading takes a
            // second line rather than losing its end.
            wrapMode: Text.WordWrap
        }

        // The count has a line of its own: beside the two commands a longer
        // language left it no room in the narrow column.
        AppText {
            objectName: "cleanup.deep.selectedCount"
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            text: qsTr("已选 %n 个位置", "", panel.selected.length)
            color: Theme.muted
            font.pixelSize: 12
            elide: Text.ElideRight
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 6

            Item { Layout.fillWidth: true }
            AppButton {
                objectName: "cleanup.deep.selectAll"
                topPadding: 3
                bottomPadding: 3
                text: qsTr("全选")
                quiet: true
                Layout.preferredWidth: 58
                Layout.preferredHeight: 28
                enabled: !panel._busy
                onClicked: panel.selectAll()
            }
            AppButton {
                objectName: "cleanup.deep.invert"
                topPadding: 3
                bottomPadding: 3
                text: qsTr("反选")
                quiet: true
                Layout.preferredWidth: 58
                Layout.preferredHeight: 28
                enabled: !panel._busy
                onClicked: panel.invertSelection()
            }
        }

        ListView {
            id: sourceList
            objectName: "cleanup.deep.sources"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 8
            model: panel.sources
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
            // A mount's path may be long: as rows of a list, its name shows
            // shortened in the middle, whole in its tool tip.
            Accessible.role: Accessible.List
            Accessible.name: qsTr("扫描磁盘")

            delegate: Rectangle {
                id: sourceRow

                required property var modelData
                readonly property var row: modelData || ({})
                readonly property string path: String(row.path ?? "")
                readonly property bool custom: row.custom === true
                readonly property bool isSelected: panel.contains(path)

                Accessible.role: Accessible.ListItem
                Accessible.name: String(row.displayName ?? path)

                // The scroll bar is always shown: rows end before it.
                width: sourceList.width - 10
                height: custom ? 64 : 82
                radius: 6
                color: isSelected ? Theme.subtle : Theme.surface
                border.width: 1
                border.color: isSelected ? Theme.primary : Theme.border

                ColumnLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 8
                    anchors.rightMargin: 8
                    // Two 11 px lines, the bar and the box fill the row with
                    // a pixel less above and below.
                    anchors.topMargin: 7
                    anchors.bottomMargin: 7
                    spacing: 2

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 6

                        AppCheckBox {
                            objectName: "cleanup.deep.disk." + sourceRow.path
                            implicitHeight: 24
                            Layout.preferredWidth: 22
                            checked: sourceRow.isSelected
                            nextCheckState: function() { return checkState }
                            enabled: !panel._busy
                            Accessible.name: String(sourceRow.row.displayName ?? sourceRow.path)
                            onClicked: panel.toggle(sourceRow.path, !checked)
                        }
                        UiIcon {
                            name: sourceRow.custom ? "folder" : "drive"
                            Layout.preferredWidth: 23
                            Layout.preferredHeight: 23
                        }
                        AppText {
                            objectName: "cleanup.deep.name." + sourceRow.path
                            Layout.fillWidth: true
                            Layout.minimumWidth: 0
                            text: String(sourceRow.row.displayName ?? sourceRow.path)
                            font.bold: true
                            color: Theme.text
                            elide: Text.ElideMiddle

                            readonly property alias toolTip: nameTip
                            HoverHandler { id: nameHover }
                            PlainToolTip {
                                id: nameTip
                                visible: nameHover.hovered
                                text: sourceRow.path
                            }
                        }
                    }

                    ProgressBar {
                        id: usageBar
                        visible: !sourceRow.custom
                        Layout.fillWidth: true
                        Layout.preferredHeight: 5
                        from: 0
                        to: 1
                        value: panel.usage(sourceRow.row)
                        background: Rectangle {
                            implicitHeight: 5
                            radius: 2
                            color: Theme.border
                        }
                        contentItem: Item {
                            implicitHeight: 5
                            Rectangle {
                                width: usageBar.visualPosition * parent.width
                                height: 5
                                radius: 2
                                color: Theme.primary
                            }
                        }
                    }

                    AppText {
                        objectName: "cleanup.deep.capacity." + sourceRow.path
                        visible: !sourceRow.custom
                        Layout.fillWidth: true
                        text: panel.capacityText(sourceRow.row)
                        font.pixelSize: 11
                        color: Theme.muted
                        elide: Text.ElideRight
                    }

                    AppText {
                        objectName: "cleanup.deep.free." + sourceRow.path
                        Layout.fillWidth: true
                        text: sourceRow.custom ? qsTr("自选目录 · 仅匹配清理规则") : panel.freeText(sourceRow.row)
                        font.pixelSize: 11
                        color: Theme.muted
                        elide: Text.ElideRight
                    }
                }
            }
        }

        AppButton {
            objectName: "cleanup.deep.chooseDirectory"
            Layout.fillWidth: true
            text: qsTr("选择其他目录")
            enabled: !panel._busy
            onClicked: panel.chooseDirectory()
        }

        AppText {
            Layout.fillWidth: true
            text: qsTr("仅分析勾选位置内的候选清理项")
            font.pixelSize: 12
            color: Theme.muted
            wrapMode: Text.Wrap
        }
    }
}
