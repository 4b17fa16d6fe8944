import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "CleanupPaths.js" as CleanupPaths
import Ostrevo

// The duplicate search of the cleanup page: where to look, the groups found
// with their kept and checked copies, and the search settings. Inputs live
// in the controller and checks in its result model; the panel only forwards.
RowLayout {
    id: panel
    objectName: "duplicate.panel"

    required property var controller
    signal chooseDirectory()

    property bool showOptions: true
    property bool descending: true

    readonly property var results: controller && controller.duplicateResultModel ? controller.duplicateResultModel : null
    readonly property var options: controller && controller.duplicateOptions ? controller.duplicateOptions
                                                                              : ({ recursive: true })
    readonly property var directoryTree: controller && controller.duplicateDirectoryModel
                                         ? controller.duplicateDirectoryModel : null
    readonly property bool busy: !!controller && controller.busy === true
    readonly property var scanRoots: controller && controller.duplicateScanRoots ? controller.duplicateScanRoots : []
    readonly property var baseLocations: {
        const pairs = []
        const lists = [controller && controller.diskLocations ? controller.diskLocations : [],
                       controller && controller.diskRoots ? controller.diskRoots : []]
        for (let l = 0; l < lists.length; ++l) {
            for (let i = 0; i < lists[l].length; ++i) {
                const row = lists[l][i] || {}
                const display = textOf(row.displayName)
                pairs.push({ name: display !== "" ? display : I18n.saved(row.name), path: textOf(row.path) })
            }
        }
        return pairs
    }
    readonly property var locations: {
        const rows = []
        for (let i = 0; i < scanRoots.length; ++i) {
            const path = String(scanRoots[i])
            if (!baseLocations.some(base => CleanupPaths.same(base.path, path)))
                rows.push({ name: path, path: path })
        }
        return rows.concat(baseLocations)
    }
    readonly property var unitNames: ["B", "KB", "MB", "GB", "TB"]
    readonly property var presets: [
        { name: qsTr("全部类型"), patterns: "" },
        { name: qsTr("图片"), patterns: "*.jpg;*.jpeg;*.png;*.gif;*.bmp;*.webp;*.tif;*.tiff;*.heic;*.raw;*.svg" },
        { name: qsTr("视频"), patterns: "*.mp4;*.mkv;*.avi;*.mov;*.wmv;*.webm;*.mpeg;*.flv" },
        { name: qsTr("文档"), patterns: "*.pdf;*.doc;*.docx;*.xls;*.xlsx;*.ppt;*.pptx;*.txt;*.csv;*.rtf;*.odt" },
        { name: qsTr("音频"), patterns: "*.mp3;*.wav;*.flac;*.aac;*.ogg;*.m4a;*.wma" },
        { name: qsTr("压缩包"), patterns: "*.zip;*.rar;*.7z;*.tar;*.gz" },
        { name: qsTr("自定义"), patterns: "" }
    ]
    readonly property var keepPolicies: [
        { name: qsTr("第一份"), value: "first" },
        { name: qsTr("最新修改"), value: "newest" },
        { name: qsTr("最早修改"), value: "oldest" }
    ]
    readonly property string minimumText: {
        const text = controller ? textOf(controller.duplicateMinSizeText).trim() : ""
        return text !== "" ? text : "1 MB"
    }

    spacing: 10

    function textOf(value) {
        return value === undefined || value === null ? "" : String(value)
    }

    function key(path) {
        return CleanupPaths.key(path)
    }

    function selected(path) {
        const wanted = key(path)
        return scanRoots.some(root => key(root) === wanted)
    }

    function syncTree() {
        if (!directoryTree)
            return
        directoryTree.setLocations(baseLocations)
        directoryTree.ensurePaths(controller && controller.duplicateScanRoots ? controller.duplicateScanRoots : [])
    }

    function restoreRootsOffset() {
        roots.contentY = clampOffset(roots, roots.savedOffset)
    }

    function clampOffset(list, offset) {
        return Math.max(0, Math.min(offset, list.contentHeight - list.height))
    }

    function toggle(path, checked) {
        const offset = roots.contentY
        const wanted = key(path)
        const next = []
        for (let i = 0; i < scanRoots.length; ++i) {
            if (key(scanRoots[i]) !== wanted)
                next.push(String(scanRoots[i]))
        }
        if (checked)
            next.push(path)
        controller.setDuplicateScanRoots(next)
        roots.contentY = clampOffset(roots, offset)
    }

    function preserveScroll(action) {
        const offset = files.contentY
        action()
        files.contentY = clampOffset(files, offset)
    }

    // The number before the first blank of a "number unit" text. An emptied
    // field is stored as the unit alone, which shows as empty again.
    function numberPart(text) {
        const trimmed = textOf(text).trim()
        const blank = trimmed.search(/\s/)
        if (blank >= 0)
            return trimmed.substring(0, blank)
        return unitNames.indexOf(trimmed.toUpperCase()) >= 0 ? "" : trimmed
    }

    function unitIndex(text) {
        const words = textOf(text).trim().split(/\s+/)
        const index = unitNames.indexOf(words[words.length - 1].toUpperCase())
        return index < 0 ? 0 : index
    }

    function currentUnit() {
        return unitNames[Math.max(0, Math.min(units.currentIndex, unitNames.length - 1))]
    }

    function writeSizes(minimumNumber, maximumNumber, unit) {
        controller.duplicateMinSizeText = minimumNumber + " " + unit
        controller.setDuplicateOption("maximum", maximumNumber !== "" ? maximumNumber + " " + unit : "")
    }

    function sizes() {
        writeSizes(minimum.text, maximum.text, currentUnit())
    }

    // Zero-byte files need a minimum of 0 B; the maximum keeps the bound the
    // user set, rewritten in bytes, rather than shrinking to its number in B.
    function zeroByteSizes() {
        let maximumBytes = maximum.text
        const number = Number(maximum.text.trim())
        if (maximum.text.trim() !== "" && Number.isFinite(number)) {
            const bytes = number * Math.pow(1024, unitNames.indexOf(currentUnit()))
            if (Number.isFinite(bytes) && bytes < 1e21)
                maximumBytes = String(bytes)
        }
        writeSizes("0", maximumBytes, "B")
    }

    function presetIndex(patterns) {
        const text = textOf(patterns)
        if (text === "")
            return 0
        for (let i = 1; i < 6; ++i) {
            if (presets[i].patterns === text)
                return i
        }
        return 6
    }

    function setSwitch(optionKey, box) {
        controller.setDuplicateOption(optionKey, box.checked)
        box.checked = Qt.binding(() => panel.options[optionKey] === true)
    }

    function emptyText() {
        if (busy)
            return qsTr("正在读取并校验文件内容…")
        if (results && results.groupCount > 0)
            return qsTr("没有匹配的重复组")
        if (controller && controller.progress === 100)
            return qsTr("当前扫描条件下未发现重复文件")
        return qsTr("勾选左侧位置，设置条件后开始扫描\n分析不会删除文件")
    }

    onBaseLocationsChanged: syncTree()
    onDirectoryTreeChanged: syncTree()
    Component.onCompleted: {
        syncTree()
        types.currentIndex = presetIndex(options.patterns)
    }

    Connections {
        target: panel.controller
        function onInputsChanged() { panel.syncTree() }
    }

    Connections {
        target: panel.directoryTree
        function onModelAboutToBeReset() { roots.savedOffset = roots.contentY }
        function onModelReset() {
            LateCall.post(panel, "restoreRootsOffset")
        }
    }

    Timer {
        id: searchDelay
        objectName: "duplicate.searchDelay"
        interval: 180
        repeat: false
        onTriggered: {
            if (panel.results)
                panel.results.filter(search.text, panel.descending)
        }
    }

    Panel {
        readonly property int columnWidth: panel.width < 1000 ? 180 : 220
        Layout.preferredWidth: columnWidth
        Layout.minimumWidth: columnWidth
        Layout.maximumWidth: columnWidth
        Layout.fillHeight: true

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 10
            spacing: 6

            AppText {
                text: qsTr("查找位置")
                font.pixelSize: 18
                font.bold: true
                color: Theme.text
                Layout.fillWidth: true
                elide: Text.ElideRight
            }
            RowLayout {
                Layout.fillWidth: true
                AppText {
                    objectName: "duplicate.rootCount"
                    text: qsTr("已选 %n 个位置", "", panel.scanRoots.length)
                    font.pixelSize: 12
                    color: Theme.muted
                    // The column is narrow in a small window: the count
                    // takes a second line before it elides.
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    ElidedTextTip {}
                }
                AppButton {
                    objectName: "duplicate.clearRoots"
                    quiet: true
                    leftPadding: 4
                    rightPadding: 4
                    text: qsTr("清空")
                    enabled: !panel.busy
                    onClicked: panel.controller.setDuplicateScanRoots([])
                }
            }
            ListView {
                id: roots
                objectName: "duplicate.locationTree"
                property real savedOffset: 0
                Layout.fillWidth: true
                Layout.fillHeight: true
                // One place in view at least; the hint below gives way first.
                Layout.minimumHeight: 34
                clip: true
                model: panel.directoryTree ? panel.directoryTree : panel.locations
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }

                delegate: Rectangle {
                    id: rootRow
                    required property var modelData
                    required property int index
                    readonly property bool placeholder: modelData.placeholder === true
                    readonly property bool checkedRow: !placeholder && panel.selected(modelData.path)
                    readonly property bool tappable: !!panel.directoryTree && !placeholder && !panel.busy
                    objectName: "duplicate.root." + modelData.path
                    width: ListView.view.width
                    height: 34
                    radius: 4
                    color: checkedRow ? Theme.subtle : "transparent"
                    // A long mount name is cut in the middle to fit the row; a
                    // screen reader hears it whole.
                    Accessible.role: Accessible.ListItem
                    Accessible.name: panel.textOf(modelData.name)
                    Accessible.description: panel.textOf(modelData.path)

                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: Math.min(Number(rootRow.modelData.depth) || 0, 5) * 10
                        anchors.rightMargin: 8
                        spacing: 3

                        AppButton {
                            objectName: "duplicate.expand." + rootRow.modelData.path
                            visible: !!panel.directoryTree && !rootRow.placeholder
                            quiet: true
                            leftPadding: 0
                            rightPadding: 0
                            iconSize: 10
                            iconName: rootRow.modelData.expanded === true ? "tree-chevron-down" : "tree-chevron-right"
                            Accessible.name: (rootRow.modelData.expanded === true ? qsTr("收起 %1") : qsTr("展开 %1"))
                                             .arg(rootRow.modelData.name)
                            enabled: !panel.busy
                            Layout.preferredWidth: 18
                            Layout.minimumWidth: 18
                            Layout.maximumWidth: 18
                            onClicked: panel.directoryTree.toggle(rootRow.index)
                        }
                        AppCheckBox {
                            id: rootBox
                            objectName: "duplicate.check." + rootRow.modelData.path
                            Accessible.name: panel.textOf(rootRow.modelData.name)
                            Accessible.description: panel.textOf(rootRow.modelData.path)
                            visible: !rootRow.placeholder
                            checked: rootRow.checkedRow
                            enabled: !panel.busy
                            Layout.preferredWidth: 18
                            Layout.maximumWidth: 18
                            onClicked: {
                                panel.toggle(rootRow.modelData.path, checked)
                                checked = Qt.binding(() => rootRow.checkedRow)
                            }
                        }
                        UiIcon {
                            visible: !rootRow.placeholder
                            name: "folder"
                            Layout.preferredWidth: 18
                            Layout.preferredHeight: 18
                        }
                        AppText {
                            objectName: "duplicate.rootName"
                            text: panel.textOf(rootRow.modelData.name)
                            color: Theme.text
                            elide: Text.ElideMiddle
                            font.pixelSize: rootRow.placeholder ? 11 : 13
                            Layout.fillWidth: true
                            Layout.minimumWidth: 0
                            HoverHandler { id: rootHover }
                            ToolTip.visible: rootHover.hovered
                            ToolTip.text: panel.textOf(rootRow.modelData.path)
                            TapHandler {
                                enabled: rootRow.tappable
                                onTapped: panel.directoryTree.toggle(rootRow.index)
                            }
                        }
                    }
                }
            }
            AppButton {
                objectName: "duplicate.addRoot"
                text: qsTr("添加目录")
                enabled: !panel.busy
                Layout.fillWidth: true
                onClicked: panel.chooseDirectory()
            }
            AppText {
                text: qsTr("展开文件夹可勾选子目录；多个位置一起比对，重叠路径只扫描一次。")
                font.pixelSize: 11
                color: Theme.muted
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                // Whole where the column has room; where it has not, it
                // gives up its last lines before the list its last place.
                Layout.fillHeight: true
                Layout.minimumHeight: 0
                Layout.maximumHeight: implicitHeight
                elide: Text.ElideRight
                ElidedTextTip {}
            }
        }
    }

    Panel {
        Layout.fillWidth: true
        Layout.minimumWidth: 260
        Layout.fillHeight: true

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 10
            spacing: 6

            RowLayout {
                Layout.fillWidth: true
                AppText {
                    text: qsTr("查找结果")
                    font.pixelSize: 18
                    font.bold: true
                    color: Theme.text
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                AppButton {
                    objectName: "duplicate.toggleOptions"
                    quiet: true
                    text: panel.showOptions ? qsTr("收起设置") : qsTr("扫描设置")
                    onClicked: panel.showOptions = !panel.showOptions
                }
            }
            RowLayout {
                Layout.fillWidth: true
                AppTextField {
                    id: search
                    objectName: "duplicate.search"
                    placeholderText: qsTr("搜索名称或路径")
                    Layout.fillWidth: true
                    onTextChanged: searchDelay.restart()
                }
                AppButton {
                    objectName: "duplicate.order"
                    leftPadding: 6
                    rightPadding: 6
                    text: panel.descending ? qsTr("大小 ↓") : qsTr("大小 ↑")
                    onClicked: {
                        panel.descending = !panel.descending
                        if (panel.results)
                            panel.results.filter(search.text, panel.descending)
                    }
                }
            }
            AppText {
                objectName: "duplicate.summary"
                text: panel.results ? panel.textOf(panel.results.summary) : qsTr("按完整内容分组，每组至少保留一份")
                font.pixelSize: 12
                color: Theme.muted
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            ListView {
                id: files
                objectName: "duplicate.results"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                reuseItems: true
                model: panel.results
                ScrollBar.vertical: ScrollBar {}

                delegate: Rectangle {
                    id: resultRow
                    required property var modelData
                    required property int index
                    readonly property bool header: modelData.header === true
                    readonly property bool kept: modelData.kept === true
                    readonly property alias menu: actions.item
                    objectName: header ? "duplicate.group." + modelData.group : "duplicate.copy." + modelData.path
                    width: ListView.view.width
                    // A copy's size and time wrap rather than being cut.
                    height: header ? 40 : Math.max(72, copyText.implicitHeight + 12)
                    color: header ? Theme.subtle : index % 2 === 1 ? Theme.surface : Theme.alternate

                    RowLayout {
                        visible: resultRow.header
                        anchors.fill: parent
                        anchors.margins: 5
                        spacing: 6

                        AppButton {
                            objectName: "duplicate.groupExpand"
                            quiet: true
                            leftPadding: 0
                            rightPadding: 0
                            iconSize: 10
                            iconName: resultRow.modelData.expanded === true ? "tree-chevron-down" : "tree-chevron-right"
                            Layout.maximumHeight: parent.height
                            Layout.preferredWidth: 20
                            Layout.minimumWidth: 20
                            Layout.maximumWidth: 20
                            onClicked: panel.preserveScroll(() => panel.results.toggleGroup(resultRow.index))
                        }
                        AppCheckBox {
                            id: groupBox
                            objectName: "duplicate.groupCheck"
                            Accessible.name: groupTitle.text
                            tristate: true
                            Layout.maximumHeight: parent.height
                            checkState: resultRow.modelData.checkState === 2 ? Qt.Checked
                                        : resultRow.modelData.checkState === 1 ? Qt.PartiallyChecked : Qt.Unchecked
                            nextCheckState: function() {
                                return checkState === Qt.Checked ? Qt.Unchecked : Qt.Checked
                            }
                            enabled: !panel.busy
                            onClicked: {
                                panel.results.setChecked(resultRow.index, checkState === Qt.Checked)
                                checkState = Qt.binding(() => resultRow.modelData.checkState === 2 ? Qt.Checked
                                                        : resultRow.modelData.checkState === 1 ? Qt.PartiallyChecked
                                                                                               : Qt.Unchecked)
                            }
                        }
                        AppText {
                            id: groupTitle
                            objectName: "duplicate.groupTitle"
                            text: qsTr("组 %1 · %n 份 · 多余 %2", "", Number(resultRow.modelData.count) || 0)
                                      .arg(panel.textOf(resultRow.modelData.group))
                                      .arg(panel.textOf(resultRow.modelData.reclaimableText))
                            font.pixelSize: 12
                            font.bold: true
                            color: Theme.text
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                        }
                    }

                    RowLayout {
                        visible: !resultRow.header
                        anchors.fill: parent
                        anchors.margins: 6
                        spacing: 8

                        AppCheckBox {
                            id: copyBox
                            objectName: "duplicate.copyCheck"
                            Accessible.name: panel.textOf(resultRow.modelData.name)
                            Accessible.description: panel.textOf(resultRow.modelData.path)
                            checked: resultRow.modelData.checked === true
                            enabled: !panel.busy && !resultRow.kept
                            onClicked: {
                                panel.results.setChecked(resultRow.index, checked)
                                checked = Qt.binding(() => resultRow.modelData.checked === true)
                            }
                        }
                        ColumnLayout {
                            id: copyText
                            spacing: 3
                            Layout.fillWidth: true
                            Layout.minimumWidth: 0
                            HoverHandler { id: copyHover }
                            ToolTip.visible: copyHover.hovered && !resultRow.header
                            ToolTip.text: panel.textOf(resultRow.modelData.path)

                            AppText {
                                text: panel.textOf(resultRow.modelData.name)
                                color: Theme.text
                                elide: Text.ElideMiddle
                                Layout.fillWidth: true
                            }
                            AppText {
                                text: panel.textOf(resultRow.modelData.path)
                                font.pixelSize: 11
                                color: Theme.muted
                                elide: Text.ElideMiddle
                                Layout.fillWidth: true
                            }
                            AppText {
                                objectName: "duplicate.copyDetail"
                                readonly property string figures: panel.textOf(resultRow.modelData.sizeText) + " · "
                                                                  + panel.textOf(resultRow.modelData.modifiedText)
                                text: resultRow.kept ? qsTr("保留 · %1").arg(figures) : figures
                                font.pixelSize: 11
                                color: resultRow.kept ? Theme.success : Theme.muted
                                wrapMode: Text.Wrap
                                Layout.fillWidth: true
                            }
                        }
                        AppButton {
                            objectName: "duplicate.reveal"
                            quiet: true
                            leftPadding: 3
                            rightPadding: 3
                            text: qsTr("定位")
                            onClicked: panel.controller.revealFile(resultRow.modelData.path)
                        }
                        AppButton {
                            id: moreButton
                            objectName: "duplicate.more"
                            quiet: true
                            leftPadding: 0
                            rightPadding: 0
                            text: "⋯"
                            Layout.preferredWidth: 24
                            Layout.minimumWidth: 24
                            Layout.maximumWidth: 24
                            onClicked: {
                                actions.active = true
                                actions.item.open()
                            }
                        }
                    }

                    // Each copy row has its actions menu made on its first use: a
                    // page of rows would otherwise hold a menu for every row.
                    Loader {
                        id: actions
                        anchors.fill: parent
                        active: false
                        sourceComponent: Menu {
                            objectName: "duplicate.actions"
                            MenuItem {
                                objectName: "duplicate.keep"
                                text: qsTr("保留此文件")
                                enabled: !panel.busy && !resultRow.kept
                                onTriggered: {
                                    const row = resultRow.index
                                    panel.preserveScroll(() => panel.results.keepFile(row))
                                }
                            }
                            MenuItem {
                                objectName: "duplicate.open"
                                text: qsTr("打开文件")
                                onTriggered: panel.controller.openFile(resultRow.modelData.path)
                            }
                            MenuItem {
                                objectName: "duplicate.copyPath"
                                text: qsTr("复制路径")
                                onTriggered: panel.controller.copyFilePath(resultRow.modelData.path)
                            }
                            MenuItem {
                                objectName: "duplicate.properties"
                                text: qsTr("文件属性")
                                onTriggered: panel.controller.showFileProperties(resultRow.modelData.path)
                            }
                        }
                    }
                }

                AppText {
                    objectName: "duplicate.emptyText"
                    anchors.centerIn: parent
                    width: parent.width - 20
                    visible: files.count === 0
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    color: Theme.muted
                    text: panel.emptyText()
                }
            }
        }
    }

    Panel {
        readonly property int columnWidth: panel.width < 1000 ? 218 : 250
        visible: panel.showOptions
        Layout.preferredWidth: columnWidth
        Layout.minimumWidth: columnWidth
        Layout.maximumWidth: columnWidth
        Layout.fillHeight: true

        ScrollView {
            id: optionsScroll
            objectName: "duplicate.options"
            anchors.fill: parent
            anchors.margins: 10
            rightPadding: 10
            contentWidth: availableWidth
            ScrollBar.vertical.policy: ScrollBar.AlwaysOn

            ColumnLayout {
                width: optionsScroll.availableWidth
                spacing: 7

                AppText {
                    text: qsTr("扫描设置")
                    font.pixelSize: 18
                    font.bold: true
                    color: Theme.text
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                }
                AppText { text: qsTr("文件大小"); color: Theme.text; wrapMode: Text.Wrap; Layout.fillWidth: true; Layout.minimumWidth: 0 }
                GridLayout {
                    id: sizeRange
                    // The unit goes below the two fields where one line would
                    // cut a language's placeholders.
                    readonly property bool oneLine: minimum.placeholderWidth + sizeTo.implicitWidth
                                                    + maximum.placeholderWidth + 68 + 3 * columnSpacing <= width
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    columns: oneLine ? 4 : 3
                    columnSpacing: 5
                    rowSpacing: 7
                    AppTextField {
                        id: minimum
                        objectName: "duplicate.minimum"
                        placeholderText: qsTr("最小")
                        leftPadding: 6
                        rightPadding: 6
                        text: panel.numberPart(panel.minimumText)
                        enabled: !panel.busy
                        Layout.fillWidth: true
                        Layout.minimumWidth: placeholderWidth
                        onTextEdited: panel.sizes()
                    }
                    AppText { id: sizeTo; text: qsTr("至"); color: Theme.muted }
                    AppTextField {
                        id: maximum
                        objectName: "duplicate.maximum"
                        placeholderText: qsTr("不限")
                        leftPadding: 6
                        rightPadding: 6
                        text: panel.numberPart(panel.options.maximum)
                        enabled: !panel.busy
                        Layout.fillWidth: true
                        Layout.minimumWidth: placeholderWidth
                        onTextEdited: panel.sizes()
                    }
                    AppComboBox {
                        id: units
                        objectName: "duplicate.unit"
                        model: panel.unitNames
                        currentIndex: panel.unitIndex(panel.minimumText)
                        enabled: !panel.busy
                        Layout.preferredWidth: 68
                        // Below the fields it takes no column of theirs.
                        Layout.columnSpan: sizeRange.oneLine ? 1 : 3
                        onActivated: panel.sizes()
                    }
                }
                AppText { text: qsTr("文件类型"); color: Theme.text; wrapMode: Text.Wrap; Layout.fillWidth: true; Layout.minimumWidth: 0 }
                AppComboBox {
                    id: types
                    objectName: "duplicate.types"
                    model: panel.presets
                    textRole: "name"
                    enabled: !panel.busy
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    onActivated: index => panel.controller.setDuplicateOption("patterns", panel.presets[index].patterns)
                }
                AppTextField {
                    objectName: "duplicate.patterns"
                    visible: types.currentIndex === 6
                    placeholderText: qsTr("如 *.pdf;*.docx")
                    text: panel.textOf(panel.options.patterns)
                    enabled: !panel.busy
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    onTextEdited: panel.controller.setDuplicateOption("patterns", text)
                }
                AppCheckBox {
                    id: recursiveBox
                    objectName: "duplicate.recursive"
                    text: qsTr("扫描子目录")
                    checked: panel.options.recursive === true
                    enabled: !panel.busy
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    onClicked: panel.setSwitch("recursive", recursiveBox)
                }
                AppCheckBox {
                    id: zeroByteBox
                    objectName: "duplicate.zeroByte"
                    text: qsTr("包含零字节文件")
                    checked: panel.options.zeroByte === true
                    enabled: !panel.busy
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    onClicked: {
                        const on = checked
                        panel.setSwitch("zeroByte", zeroByteBox)
                        if (on)
                            panel.zeroByteSizes()
                    }
                }
                AppCheckBox {
                    id: readOnlyBox
                    objectName: "duplicate.readOnly"
                    text: qsTr("包含只读文件")
                    checked: panel.options.readOnly === true
                    enabled: !panel.busy
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    onClicked: panel.setSwitch("readOnly", readOnlyBox)
                }
                AppCheckBox {
                    id: hiddenBox
                    objectName: "duplicate.hidden"
                    text: qsTr("包含隐藏文件")
                    checked: panel.options.hidden === true
                    enabled: !panel.busy
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    onClicked: panel.setSwitch("hidden", hiddenBox)
                }
                AppCheckBox {
                    id: sameNameBox
                    objectName: "duplicate.sameName"
                    text: qsTr("内容与文件名均相同")
                    checked: !!panel.controller && panel.controller.duplicateSameNameOnly === true
                    enabled: !panel.busy
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    onClicked: {
                        panel.controller.duplicateSameNameOnly = checked
                        checked = Qt.binding(() => !!panel.controller && panel.controller.duplicateSameNameOnly === true)
                    }
                }
                Rectangle {
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    Layout.preferredHeight: 1
                    color: Theme.border
                }
                AppText {
                    text: qsTr("每组保留")
                    font.bold: true
                    color: Theme.text
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                }
                AppComboBox {
                    id: keepPolicy
                    objectName: "duplicate.keepPolicy"
                    model: panel.keepPolicies
                    textRole: "name"
                    currentIndex: {
                        const policy = panel.controller ? panel.textOf(panel.controller.duplicateKeepPolicy) : ""
                        const index = panel.keepPolicies.findIndex(entry => entry.value === policy)
                        return index < 0 ? 0 : index
                    }
                    enabled: !panel.busy
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    onActivated: index => panel.controller.duplicateKeepPolicy = panel.keepPolicies[index].value
                }
                AppButton {
                    objectName: "duplicate.smartCheck"
                    text: qsTr("智能勾选多余副本")
                    // The narrow column of a small window may be narrower
                    // than the label: it elides and shows whole as a tip.
                    leftPadding: 6
                    rightPadding: 6
                    Layout.minimumWidth: 0
                    enabled: !panel.busy && !!panel.results && panel.results.groupCount > 0
                    Layout.fillWidth: true
                    onClicked: panel.results.applyPolicy(panel.controller.duplicateKeepPolicy, true)
                }
                AppText {
                    text: qsTr("处理前重新核验内容，保留文件始终锁定。选中的副本移入回收站，不直接永久删除。")
                    font.pixelSize: 11
                    color: Theme.muted
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                }
            }
        }
    }
}
