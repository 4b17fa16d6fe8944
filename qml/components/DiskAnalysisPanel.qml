import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "CleanupPaths.js" as CleanupPaths
import Ostrevo

// The disk analysis of one location: its largest files, its folders level by
// level and its file types. The snapshot and its filtering are the model's;
// the panel turns its inputs into configure calls and moves the current folder.
ColumnLayout {
    id: panel
    objectName: "disk.panel"

    required property var controller
    signal chooseDirectory()

    WordWidths { id: _words }

    property int view: 0
    property bool showTree: false
    property bool hadResults: false
    property string sortKey: "size"
    property bool ascending: false

    readonly property var results: controller && controller.diskAnalysisModel ? controller.diskAnalysisModel : null
    readonly property bool modelReady: !!results && results.ready === true
    readonly property bool busy: !!controller && controller.busy === true
    readonly property string selectedPath: controller ? textOf(controller.selectedPath) : ""
    readonly property var extensions: {
        const entries = [{ name: qsTr("全部类型"), value: "" }]
        const rows = controller && controller.extensionItems ? controller.extensionItems : []
        for (let i = 0; i < rows.length; ++i) {
            const name = rows[i] && rows[i].name !== undefined ? String(rows[i].name) : ""
            entries.push({ name: name === "<none>" ? qsTr("无扩展名") : name, value: name })
        }
        return entries
    }
    readonly property var locations: {
        const rows = []
        // A list property is read again at each index: mounts that come and
        // go while the rows are made can leave an index past its end.
        const common = controller && controller.diskLocations ? controller.diskLocations : []
        for (let i = 0; i < common.length; ++i) {
            const location = common[i]
            if (location)
                rows.push({ name: I18n.saved(location.name), path: textOf(location.path), icon: "folder", detail: "" })
        }
        const drives = controller && controller.diskRoots ? controller.diskRoots : []
        for (let j = 0; j < drives.length; ++j) {
            const drive = drives[j]
            if (!drive)
                continue
            rows.push({ name: textOf(drive.displayName), path: textOf(drive.path), icon: "drive",
                        detail: qsTr("可用 %1 / %2").arg(textOf(drive.freeText) || "\u2014")
                                                     .arg(textOf(drive.totalText) || "\u2014") })
        }
        return rows
    }

    spacing: 10

    function textOf(value) {
        return value === undefined || value === null ? "" : String(value)
    }

    function configure() {
        if (!results)
            return
        const index = Math.max(0, Math.min(typeFilter.currentIndex, extensions.length - 1))
        results.configure(view === 1 ? 1 : 0, minSize.text, maxSize.text, units.currentIndex,
                          extensions[index].value, search.text, sortKey, ascending)
    }

    function sortBy(key) {
        if (key === sortKey) {
            ascending = !ascending
        } else {
            sortKey = key
            ascending = key === "name" || key === "path"
        }
        configure()
    }

    function label(key, title) {
        if (key !== sortKey)
            return title
        return title + (ascending ? " ↑" : " ↓")
    }

    // A list whose model resets scrolls to its top; this puts it back within
    // the new content.
    function restoreOffset(list, offset) {
        list.contentY = Math.max(0, Math.min(offset, list.contentHeight - list.height))
    }

    function toggleTreeRow(row) {
        const offset = tree.contentY
        results.directoryModel.toggle(row)
        restoreOffset(tree, offset)
        // The delegates are laid out on the next turn; the content height
        // they give then is the one to clamp against.
        LateCall.post(panel, "restoreOffset", [tree, offset])
    }

    function openType(row) {
        view = 0
        typeFilter.currentIndex = row + 1
        configure()
    }

    onViewChanged: {
        showTree = view === 1 && modelReady
        configure()
    }
    onResultsChanged: filterDelay.restart()
    onExtensionsChanged: filterDelay.restart()
    Component.onCompleted: filterDelay.restart()

    Timer {
        id: filterDelay
        objectName: "disk.filterDelay"
        interval: 180
        repeat: false
        onTriggered: panel.configure()
    }

    Connections {
        target: panel.results
        function onStateChanged() {
            const ready = panel.results.ready === true
            if (!ready)
                panel.showTree = false
            else if (!panel.hadResults && panel.view === 1)
                panel.showTree = true
            panel.hadResults = ready
        }
    }

    TabStrip {
        objectName: "disk.views"
        Layout.fillWidth: true
        tabs: [qsTr("大文件管理"), qsTr("磁盘空间分析"), qsTr("类型分布")]
        currentIndex: panel.view
        onSelected: index => panel.view = index
    }

    RowLayout {
        Layout.fillWidth: true
        Layout.fillHeight: true
        spacing: 12

        Panel {
            readonly property int cardWidth: panel.width < 1000 ? 202 : 228
            Layout.preferredWidth: cardWidth
            Layout.minimumWidth: cardWidth
            Layout.maximumWidth: cardWidth
            Layout.fillHeight: true

            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 10
                spacing: 6

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 6

                    AppButton {
                        objectName: "disk.showLocations"
                        quiet: true
                        leftPadding: 4
                        rightPadding: 4
                        text: qsTr("分析位置")
                        checked: !panel.showTree
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        Layout.minimumWidth: 0
                        onClicked: panel.showTree = false
                    }
                    AppButton {
                        objectName: "disk.showTree"
                        quiet: true
                        leftPadding: 4
                        rightPadding: 4
                        text: qsTr("目录树")
                        checked: panel.showTree
                        enabled: panel.modelReady
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        Layout.minimumWidth: 0
                        onClicked: {
                            panel.view = 1
                            panel.showTree = true
                        }
                    }
                }

                ListView {
                    id: locationList
                    objectName: "disk.locations"
                    visible: !panel.showTree
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    model: panel.locations
                    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }

                    delegate: Item {
                        id: locationRow
                        required property var modelData
                        required property int index
                        readonly property bool drive: modelData.icon === "drive"
                        readonly property bool current: CleanupPaths.same(modelData.path, panel.selectedPath)
                        objectName: "disk.location." + modelData.path
                        width: ListView.view.width
                        // A drive's free and total sizes wrap rather than being cut.
                        height: drive ? Math.max(54, locationText.implicitHeight + 12) : 36
                        // A long mount name is cut in the middle to fit the row; a
                        // screen reader hears it whole, and the pointer shows it whole.
                        Accessible.role: Accessible.ListItem
                        Accessible.name: modelData.name
                        Accessible.description: drive ? modelData.detail : modelData.path

                        Rectangle {
                            anchors.fill: parent
                            radius: 4
                            color: locationRow.current ? Theme.subtle : "transparent"
                        }
                        RowLayout {
                            anchors.fill: parent
                            anchors.margins: 6
                            spacing: 8

                            UiIcon {
                                name: locationRow.modelData.icon
                                Layout.preferredWidth: 24
                                Layout.preferredHeight: 24
                            }
                            ColumnLayout {
                                id: locationText
                                Layout.fillWidth: true
                                Layout.minimumWidth: 0
                                spacing: 3

                                AppText {
                                    text: locationRow.modelData.name
                                    color: Theme.text
                                    elide: Text.ElideMiddle
                                    Layout.fillWidth: true
                                    ElidedTextTip {}
                                }
                                AppText {
                                    visible: locationRow.drive
                                    text: locationRow.modelData.detail
                                    color: Theme.muted
                                    font.pixelSize: 11
                                    wrapMode: Text.Wrap
                                    Layout.fillWidth: true
                                }
                            }
                        }
                        MouseArea {
                            anchors.fill: parent
                            enabled: !panel.busy
                            onClicked: panel.controller.setPathText(locationRow.modelData.path)
                        }
                    }
                }

                ListView {
                    id: tree
                    objectName: "disk.directoryTree"
                    visible: panel.showTree
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    reuseItems: true
                    model: panel.results ? panel.results.directoryModel : null
                    ScrollBar.vertical: ScrollBar {}

                    delegate: Rectangle {
                        id: treeRow
                        required property var modelData
                        required property int index
                        readonly property bool hasChildren: modelData.hasChildren === true
                        objectName: "disk.tree." + modelData.path
                        width: ListView.view.width
                        height: 36
                        color: panel.results && panel.results.currentPath === modelData.path ? Theme.subtle
                                                                                             : "transparent"

                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: Math.min(treeRow.modelData.depth || 0, 5) * 10
                            spacing: 3

                            AppButton {
                                objectName: "disk.treeExpand"
                                quiet: true
                                iconSize: 10
                                iconName: !treeRow.hasChildren ? ""
                                          : treeRow.modelData.expanded ? "tree-chevron-down" : "tree-chevron-right"
                                enabled: treeRow.hasChildren
                                // A folder without sub-folders has no expander to show.
                                opacity: treeRow.hasChildren ? 1 : 0
                                Layout.preferredWidth: 20
                                Layout.minimumWidth: 20
                                Layout.maximumWidth: 20
                                onClicked: panel.toggleTreeRow(treeRow.index)
                            }
                            AppButton {
                                objectName: "disk.treeFolder"
                                quiet: true
                                text: treeRow.modelData.name
                                textAlignment: Text.AlignLeft
                                leftPadding: 0
                                rightPadding: 2
                                Accessible.description: treeRow.modelData.path + "\n" + treeRow.modelData.sizeText
                                Layout.fillWidth: true
                                Layout.minimumWidth: 0
                                onClicked: panel.results.navigate(treeRow.modelData.path)
                            }
                        }
                    }
                }

                AppButton {
                    objectName: "disk.chooseDirectory"
                    text: qsTr("选择其他目录")
                    leftPadding: 8
                    rightPadding: 8
                    enabled: !panel.busy
                    Layout.fillWidth: true
                    onClicked: panel.chooseDirectory()
                }
            }
        }

        Panel {
            id: content

            readonly property bool wide: width > 750
            readonly property real nameColumn: Math.max(140, width * 0.25)
            readonly property int sizeColumn: 94
            readonly property int countColumn: 64
            readonly property int dateColumn: 132
            readonly property int actionColumn: 50

            Layout.fillWidth: true
            Layout.minimumWidth: 0
            Layout.fillHeight: true

            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 12
                spacing: 6

                RowLayout {
                    Layout.fillWidth: true

                    AppButton {
                        objectName: "disk.goRoot"
                        visible: panel.view === 1
                        text: qsTr("根目录")
                        leftPadding: 8
                        rightPadding: 8
                        enabled: panel.modelReady
                        Layout.preferredWidth: 76
                        Layout.minimumWidth: 76
                        Layout.maximumWidth: 76
                        onClicked: panel.results.goRoot()
                    }
                    AppButton {
                        objectName: "disk.goUp"
                        visible: panel.view === 1
                        text: qsTr("上一级")
                        leftPadding: 8
                        rightPadding: 8
                        enabled: !!panel.results && panel.results.canGoUp === true
                        Layout.preferredWidth: 76
                        Layout.minimumWidth: 76
                        Layout.maximumWidth: 76
                        onClicked: panel.results.goUp()
                    }
                    AppTextField {
                        id: pathField
                        objectName: "disk.currentPath"
                        readOnly: true
                        text: panel.view === 1 && panel.modelReady ? panel.results.currentPath
                                                                   : panel.selectedPath
                        placeholderText: qsTr("选择磁盘或目录")
                        Layout.fillWidth: true
                        HoverHandler { id: pathHover }
                        ToolTip.visible: pathHover.hovered && pathField.text !== ""
                        ToolTip.text: pathField.text
                    }
                    AppComboBox {
                        id: typeFilter
                        objectName: "disk.extensionFilter"
                        visible: panel.view === 0
                        model: panel.extensions
                        textRole: "name"
                        currentIndex: 0
                        // Beside the path rather than among the size filters, so
                        // the search field keeps room for its placeholder.
                        // Its widest entry whole, with the box's paddings (12 + 32),
                        // up to a width an odd extension cannot stretch past.
                        Layout.preferredWidth: Math.max(112, Math.min(200, 44 + _words.widest(
                            Array.from(panel.extensions || [], entry => String((entry || ({})).name ?? "")))))
                        onActivated: panel.configure()
                    }
                }

                RowLayout {
                    visible: panel.view !== 2
                    Layout.fillWidth: true
                    spacing: 6

                    AppText { text: qsTr("大小"); color: Theme.muted }
                    AppTextField {
                        id: minSize
                        objectName: "disk.minimum"
                        placeholderText: qsTr("最小")
                        leftPadding: 8
                        rightPadding: 8
                        Layout.preferredWidth: Math.max(64, placeholderWidth)
                        onTextChanged: filterDelay.restart()
                    }
                    AppText { text: qsTr("至"); color: Theme.muted }
                    AppTextField {
                        id: maxSize
                        objectName: "disk.maximum"
                        placeholderText: qsTr("不限")
                        leftPadding: 8
                        rightPadding: 8
                        Layout.preferredWidth: Math.max(64, placeholderWidth)
                        onTextChanged: filterDelay.restart()
                    }
                    AppComboBox {
                        id: units
                        objectName: "disk.unit"
                        model: ["B", "KB", "MB", "GB", "TB"]
                        currentIndex: 2
                        Layout.preferredWidth: 72
                        onActivated: panel.configure()
                    }
                    AppTextField {
                        id: search
                        objectName: "disk.search"
                        placeholderText: qsTr("搜索名称或路径")
                        Layout.fillWidth: true
                        Layout.minimumWidth: 60
                        onTextChanged: filterDelay.restart()
                    }
                }

                AppText {
                    objectName: "disk.status"
                    readonly property bool failed: !!panel.results && panel.textOf(panel.results.error) !== ""
                    Layout.fillWidth: true
                    elide: Text.ElideRight
                    font.pixelSize: 12
                    color: failed ? Theme.warning : Theme.muted
                    text: {
                        if (failed)
                            return panel.results.error
                        if (panel.view === 2)
                            return qsTr("按文件类型统计逻辑大小；点击类型查看对应文件")
                        if (panel.results)
                            return panel.results.updating ? qsTr("正在更新结果…") : panel.textOf(panel.results.summary)
                        return qsTr("选择位置后开始分析")
                    }
                }

                Rectangle {
                    visible: panel.view !== 2
                    Layout.fillWidth: true
                    Layout.preferredHeight: 36
                    color: Theme.subtle

                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 6
                        anchors.rightMargin: 6
                        spacing: 6

                        AppButton {
                            objectName: "disk.sort.name"
                            quiet: true
                            leftPadding: 0
                            rightPadding: 0
                            textAlignment: Text.AlignLeft
                            text: panel.label("name", panel.view === 1 ? qsTr("文件（夹）名称") : qsTr("文件名"))
                            Layout.fillWidth: panel.view === 1
                            Layout.preferredWidth: panel.view === 1 ? -1 : content.nameColumn
                            Layout.minimumWidth: panel.view === 1 ? 0 : content.nameColumn
                            Layout.maximumWidth: panel.view === 1 ? Number.POSITIVE_INFINITY : content.nameColumn
                            onClicked: panel.sortBy("name")
                        }
                        AppButton {
                            objectName: "disk.sort.size"
                            quiet: true
                            leftPadding: 0
                            rightPadding: 0
                            text: panel.label("size", qsTr("大小"))
                            Layout.preferredWidth: content.sizeColumn
                            Layout.minimumWidth: content.sizeColumn
                            Layout.maximumWidth: content.sizeColumn
                            onClicked: panel.sortBy("size")
                        }
                        AppButton {
                            objectName: "disk.sort.files"
                            visible: panel.view === 1
                            quiet: true
                            leftPadding: 0
                            rightPadding: 0
                            text: panel.label("files", qsTr("文件数"))
                            Layout.preferredWidth: content.countColumn
                            Layout.minimumWidth: content.countColumn
                            Layout.maximumWidth: content.countColumn
                            onClicked: panel.sortBy("files")
                        }
                        AppButton {
                            objectName: "disk.sort.directories"
                            visible: panel.view === 1
                            quiet: true
                            leftPadding: 0
                            rightPadding: 0
                            text: panel.label("directories", qsTr("目录数"))
                            Layout.preferredWidth: content.countColumn
                            Layout.minimumWidth: content.countColumn
                            Layout.maximumWidth: content.countColumn
                            onClicked: panel.sortBy("directories")
                        }
                        AppButton {
                            objectName: "disk.sort.path"
                            visible: panel.view === 0
                            quiet: true
                            leftPadding: 0
                            rightPadding: 0
                            textAlignment: Text.AlignLeft
                            text: panel.label("path", qsTr("文件路径"))
                            Layout.fillWidth: true
                            Layout.minimumWidth: 0
                            onClicked: panel.sortBy("path")
                        }
                        AppButton {
                            objectName: "disk.sort.modified"
                            visible: content.wide
                            quiet: true
                            leftPadding: 0
                            rightPadding: 0
                            text: panel.label("modified", qsTr("修改时间"))
                            Layout.preferredWidth: content.dateColumn
                            Layout.minimumWidth: content.dateColumn
                            Layout.maximumWidth: content.dateColumn
                            onClicked: panel.sortBy("modified")
                        }
                        AppText {
                            text: qsTr("操作")
                            color: Theme.muted
                            horizontalAlignment: Text.AlignHCenter
                            Layout.preferredWidth: content.actionColumn
                            Layout.minimumWidth: content.actionColumn
                            Layout.maximumWidth: content.actionColumn
                        }
                    }
                }

                ListView {
                    id: files
                    objectName: "disk.results"
                    visible: panel.view !== 2
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    reuseItems: true
                    model: panel.results
                    ScrollBar.vertical: ScrollBar {}

                    delegate: Rectangle {
                        id: fileRow
                        required property var modelData
                        required property int index
                        readonly property bool folder: modelData.directory === true
                        objectName: "disk.row." + modelData.path
                        width: ListView.view.width
                        height: 48
                        color: index % 2 === 1 ? Theme.alternate : Theme.surface

                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 6
                            anchors.rightMargin: 6
                            spacing: 6

                            ColumnLayout {
                                spacing: 4
                                Layout.fillWidth: panel.view === 1
                                Layout.preferredWidth: panel.view === 1 ? -1 : content.nameColumn
                                Layout.minimumWidth: panel.view === 1 ? 0 : content.nameColumn
                                Layout.maximumWidth: panel.view === 1 ? Number.POSITIVE_INFINITY : content.nameColumn

                                AppText {
                                    id: nameText
                                    objectName: "disk.rowName"
                                    text: (fileRow.folder ? "▸ " : "") + fileRow.modelData.name
                                    color: fileRow.folder ? Theme.primary : Theme.text
                                    elide: Text.ElideMiddle
                                    Layout.fillWidth: true
                                    HoverHandler { id: nameHover }
                                    ToolTip.visible: nameHover.hovered
                                    ToolTip.text: qsTr("%1\n修改时间：%2").arg(fileRow.modelData.path)
                                                                           .arg(panel.textOf(fileRow.modelData.modifiedText))
                                    MouseArea {
                                        anchors.fill: parent
                                        onDoubleClicked: {
                                            if (fileRow.folder)
                                                panel.results.navigate(fileRow.modelData.path)
                                        }
                                    }
                                }
                                Rectangle {
                                    visible: panel.view === 1
                                    Layout.fillWidth: true
                                    Layout.preferredHeight: 5
                                    radius: 2
                                    color: Theme.subtle
                                    Rectangle {
                                        objectName: "disk.shareFill"
                                        height: parent.height
                                        radius: 2
                                        color: Theme.primary
                                        width: parent.width * Math.min(1, Number(fileRow.modelData.ratio) || 0)
                                    }
                                }
                            }
                            AppText {
                                text: panel.textOf(fileRow.modelData.sizeText)
                                color: Theme.text
                                font.pixelSize: 12
                                horizontalAlignment: Text.AlignHCenter
                                Layout.preferredWidth: content.sizeColumn
                                Layout.minimumWidth: content.sizeColumn
                                Layout.maximumWidth: content.sizeColumn
                            }
                            AppText {
                                objectName: "disk.rowFiles"
                                visible: panel.view === 1
                                text: fileRow.folder ? panel.textOf(fileRow.modelData.fileCount) : "\u2014"
                                color: Theme.muted
                                horizontalAlignment: Text.AlignHCenter
                                Layout.preferredWidth: content.countColumn
                                Layout.minimumWidth: content.countColumn
                                Layout.maximumWidth: content.countColumn
                            }
                            AppText {
                                objectName: "disk.rowDirectories"
                                visible: panel.view === 1
                                text: fileRow.folder ? panel.textOf(fileRow.modelData.directoryCount) : "\u2014"
                                color: Theme.muted
                                horizontalAlignment: Text.AlignHCenter
                                Layout.preferredWidth: content.countColumn
                                Layout.minimumWidth: content.countColumn
                                Layout.maximumWidth: content.countColumn
                            }
                            AppText {
                                id: pathText
                                visible: panel.view === 0
                                text: fileRow.modelData.path
                                color: Theme.muted
                                font.pixelSize: 12
                                elide: Text.ElideMiddle
                                Layout.fillWidth: true
                                Layout.minimumWidth: 0
                                HoverHandler { id: pathCellHover }
                                ToolTip.visible: pathCellHover.hovered
                                ToolTip.text: fileRow.modelData.path
                            }
                            AppText {
                                visible: content.wide
                                text: panel.textOf(fileRow.modelData.modifiedText)
                                color: Theme.muted
                                font.pixelSize: 12
                                Layout.preferredWidth: content.dateColumn
                                Layout.minimumWidth: content.dateColumn
                                Layout.maximumWidth: content.dateColumn
                            }
                            AppButton {
                                objectName: "disk.reveal"
                                quiet: true
                                leftPadding: 0
                                rightPadding: 0
                                text: qsTr("定位")
                                Layout.preferredWidth: content.actionColumn
                                Layout.minimumWidth: content.actionColumn
                                Layout.maximumWidth: content.actionColumn
                                onClicked: panel.controller.revealFile(fileRow.modelData.path)
                            }
                        }
                    }

                    AppText {
                        objectName: "disk.emptyText"
                        anchors.centerIn: parent
                        width: parent.width - 24
                        visible: files.count === 0
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignHCenter
                        color: Theme.muted
                        text: panel.busy ? qsTr("正在分析文件和目录…")
                                         : panel.modelReady ? qsTr("当前条件下没有匹配项")
                                                            : qsTr("选择左侧位置，点击开始分析")
                    }
                }

                ListView {
                    id: types
                    objectName: "disk.types"
                    visible: panel.view === 2
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    model: panel.controller && panel.controller.extensionItems ? panel.controller.extensionItems : []
                    ScrollBar.vertical: ScrollBar {}

                    delegate: Item {
                        id: typeRow
                        required property var modelData
                        required property int index
                        objectName: "disk.type." + modelData.name
                        width: ListView.view.width
                        height: 46

                        RowLayout {
                            anchors.fill: parent
                            spacing: 12

                            AppText {
                                text: typeRow.modelData.name === "<none>" ? qsTr("无扩展名") : typeRow.modelData.name
                                color: Theme.primary
                                elide: Text.ElideRight
                                // Room for the words of a file without extension in the
                                // language in effect; a longer extension elides.
                                Layout.preferredWidth: Math.max(90, _words.widest([qsTr("无扩展名")]))
                                ElidedTextTip {}
                            }
                            Rectangle {
                                Layout.fillWidth: true
                                Layout.preferredHeight: 8
                                color: Theme.subtle
                                Rectangle {
                                    height: parent.height
                                    color: Theme.primary
                                    width: parent.width * Math.min(1, Number(typeRow.modelData.ratio) || 0)
                                }
                            }
                            AppText {
                                objectName: "disk.typeFigures"
                                text: qsTr("%1 · %n 个", "", Number(typeRow.modelData.count) || 0)
                                          .arg(panel.textOf(typeRow.modelData.sizeText))
                                color: Theme.muted
                                horizontalAlignment: Text.AlignRight
                                Layout.preferredWidth: 160
                            }
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: panel.openType(typeRow.index)
                        }
                    }

                    AppText {
                        anchors.centerIn: parent
                        width: parent.width - 24
                        visible: types.count === 0
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignHCenter
                        color: Theme.muted
                        text: panel.busy ? qsTr("正在统计…") : qsTr("分析后查看类型占用")
                    }
                }
            }
        }
    }
}
