import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrevo

// The source face of the recovery page: which device, which scan mode and
// which file types. The device list and selection are the controller's; the
// mode and the type choice are this panel's own and outlive a scan.
ColumnLayout {
    id: panel

    required property var controller
    property int defaultScanMode: ScanMode.DeepScan
    property int selectedScanMode: validScanMode(defaultScanMode)
    property var defaultFilters: []
    // null = every type; an array = exactly these extensions ([] = nothing).
    property var filterSelection: canonicalSelection(defaultFilters, true)
    property bool advancedExpanded: true
    property bool hasResults: false

    readonly property var selectedFilters: filterSelection === null ? [] : filterSelection
    readonly property bool allTypes: filterSelection === null
    readonly property int allCheckState: allTypes ? Qt.Checked
                                         : selectedFilters.length > 0 ? Qt.PartiallyChecked : Qt.Unchecked
    readonly property bool busy: !!controller && controller.busy === true
    readonly property var selectedDevice: {
        const devices = controller && controller.devices ? controller.devices : []
        const index = controller ? controller.selectedDeviceIndex : -1
        return index >= 0 && index < devices.length && devices[index] ? devices[index] : ({})
    }
    readonly property var scanModes: [qsTr("快速扫描"), qsTr("深度扫描"), qsTr("格式化恢复"),
                                      qsTr("分区恢复"), qsTr("删除恢复"), qsTr("原始恢复")]
    readonly property var typeGroups: [
        { title: qsTr("图片"), icon: "file-image",
          extensions: "jpg,jpeg,jpe,png,gif,bmp,tif,tiff,webp,heic,heif,raw,cr2,nef,arw,dng,psd,ico,icns,tga,avif,svg" },
        { title: qsTr("视频"), icon: "file-video",
          extensions: "mp4,mov,avi,mkv,wmv,flv,m4v,mpg,mpeg,3gp,mts,m2ts,webm,vob,ts,asf,ogv" },
        { title: qsTr("文档"), icon: "file-document",
          extensions: "doc,docx,xls,xlsx,ppt,pptx,pdf,txt,rtf,csv,odt,ods,odp,md,xml,html,htm,json,docm,dot,dotx,dotm,"
                      + "xlsm,xlt,xltx,xltm,pps,pot,pptm,potx,potm,ppsx,ppsm,wps,wpt,et,ett,dps,dpt,pages,numbers,key,"
                      + "tsv,log,yaml,yml" },
        { title: qsTr("音频"), icon: "file-audio",
          extensions: "mp3,wav,flac,aac,ogg,m4a,wma,aif,aiff,ape,opus,mid,midi,amr" },
        { title: qsTr("压缩包"), icon: "file-archive", extensions: "zip,rar,7z,tar,gz,bz2,xz,cab,iso" }
    ]
    readonly property var displayDevices: sortedDevices(controller ? controller.devices : [])
    readonly property string filterSummary: summaryOfTypes(filterSelection)
    readonly property bool canStart: !busy && selectedDevice.canScan === true
                                     && (allTypes || selectedFilters.length > 0)

    signal addImage()
    signal loadState()
    signal returnToResults()
    signal scanRequested(var filters)

    spacing: 14

    function validScanMode(mode) {
        return Number.isInteger(mode) && mode >= ScanMode.QuickScan && mode <= ScanMode.RawRecovery ? mode
                                                                                             : ScanMode.DeepScan
    }

    function groupExtensions(index) {
        return typeGroups[index].extensions.split(",")
    }

    function allGroupExtensions() {
        let all = []
        for (let i = 0; i < typeGroups.length; ++i)
            all = all.concat(groupExtensions(i))
        return all
    }

    function normalizedFilters(filters) {
        const result = []
        if (filters === null || filters === undefined || typeof filters.length !== "number"
                || typeof filters === "string")
            return result
        for (let i = 0; i < filters.length; ++i) {
            let entry = String(filters[i] ?? "").trim().toLowerCase()
            if (entry.startsWith("*."))
                entry = entry.substring(2)
            else if (entry.startsWith("."))
                entry = entry.substring(1)
            if (entry !== "" && result.indexOf(entry) < 0)
                result.push(entry)
        }
        return result
    }

    function canonicalSelection(filters, emptyMeansAll) {
        const chosen = normalizedFilters(filters)
        if (emptyMeansAll && chosen.length === 0)
            return null
        if (allGroupExtensions().every(extension => chosen.indexOf(extension) >= 0))
            return null
        return chosen
    }

    function setSelectedFilters(filters) {
        filterSelection = canonicalSelection(filters, false)
    }

    function toggleAll(checked) {
        filterSelection = checked ? null : []
    }

    function toggleGroup(index, checked) {
        const group = groupExtensions(index)
        let chosen = allTypes ? allGroupExtensions() : selectedFilters.slice()
        chosen = chosen.filter(extension => group.indexOf(extension) < 0)
        if (checked)
            chosen = chosen.concat(group)
        filterSelection = canonicalSelection(chosen, false)
    }

    function groupCheckState(index) {
        if (allTypes)
            return Qt.Checked
        const group = groupExtensions(index)
        const present = group.filter(extension => selectedFilters.indexOf(extension) >= 0).length
        return present === group.length ? Qt.Checked : present > 0 ? Qt.PartiallyChecked : Qt.Unchecked
    }

    function sortedDevices(devices) {
        const rows = []
        const count = devices && typeof devices.length === "number" ? devices.length : 0
        for (let i = 0; i < count; ++i)
            rows.push({ device: devices[i] || ({}), sourceIndex: i })
        const deviceClass = row => row.device.isImage === true ? 2 : row.device.isVolume === true ? 0 : 1
        rows.sort((a, b) => deviceClass(a) - deviceClass(b) || a.sourceIndex - b.sourceIndex)
        return rows
    }

    function deviceTitle(device) {
        const row = device || ({})
        const name = row.name ? String(row.name) : ""
        let title = row.displayName ? String(row.displayName) : name !== "" ? name : qsTr("未命名设备")
        if (row.isImage === true)
            return qsTr("磁盘镜像 (%1)").arg(title)
        const letter = name.match(/[A-Za-z]:/)
        if (letter && title.toLowerCase().indexOf(letter[0].toLowerCase()) < 0)
            title += " (" + letter[0].toUpperCase() + ")"
        if (/^[A-Za-z]:[\/\\]*$/.test(title))
            return qsTr("本地磁盘 (%1)").arg(title.substring(0, 2))
        return title
    }

    function deviceKind(device) {
        const row = device || ({})
        if (row.canScan !== true)
            return qsTr("无法读取，请检查连接或权限")
        if (row.isImage === true)
            return qsTr("磁盘镜像文件")
        return row.isVolume === true ? qsTr("磁盘分区") : qsTr("物理磁盘 · 整盘")
    }

    function fileSystemText(device) {
        const value = device && device.fileSystem ? String(device.fileSystem) : ""
        return value === "" || value === "Unknown" ? "—" : value
    }

    function sizeText(device) {
        return device && device.sizeText ? String(device.sizeText) : "—"
    }

    function summaryOfTypes(selection) {
        if (selection === null)
            return qsTr("全部类型")
        if (selection.length === 0)
            return qsTr("请选择文件类型")
        const labels = []
        const known = allGroupExtensions()
        for (let i = 0; i < typeGroups.length; ++i) {
            const state = groupCheckState(i)
            if (state === Qt.Checked)
                labels.push(typeGroups[i].title)
            else if (state === Qt.PartiallyChecked)
                labels.push(qsTr("%1（部分）").arg(typeGroups[i].title))
        }
        if (selection.some(extension => known.indexOf(extension) < 0))
            labels.push(qsTr("自定义类型"))
        return labels.join("、")
    }

    function summaryLine() {
        const devicePart = selectedDevice.displayName ? deviceTitle(selectedDevice) : qsTr("请选择扫描位置")
        return devicePart + " · " + scanModes[selectedScanMode] + " · " + filterSummary
    }

    function startScan() {
        if (!canStart)
            return
        controller.scanMode = selectedScanMode
        scanRequested(allTypes ? [] : selectedFilters.slice())
    }

    onDefaultScanModeChanged: {
        if (!busy)
            selectedScanMode = validScanMode(defaultScanMode)
    }

    // An image added on a machine with many volumes is listed last, below
    // the rows in view: the chosen source is brought into view, whatever
    // the machine has mounted.
    function showSelectedDevice() {
        const index = controller ? controller.selectedDeviceIndex : -1
        for (let i = 0; i < displayDevices.length; ++i) {
            if (displayDevices[i].sourceIndex === index) {
                deviceList.positionViewAtIndex(i, ListView.Contain)
                return
            }
        }
    }
    onDisplayDevicesChanged: LateCall.post(panel, "showSelectedDevice")
    Connections {
        target: panel.controller
        function onSelectedDeviceIndexChanged() { LateCall.post(panel, "showSelectedDevice") }
    }

    // Sources on the left, settings on the right. Plain anchors rather than a
    // row layout: a nested layout kept the settings at their first width
    // until the window was next resized.
    Item {
        Layout.fillWidth: true
        Layout.fillHeight: true

        Panel {
            objectName: "layout.recovery.sources"
            anchors.left: parent.left
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            anchors.right: settingsPanel.left
            anchors.rightMargin: 12

            ColumnLayout {
                id: deviceColumn
                anchors.fill: parent
                spacing: 0

                // The buttons sit beside the heading while it fits whole
                // there, and under it otherwise (the longer languages in a
                // narrow window).
                GridLayout {
                    id: sourcesHeader
                    readonly property real besideNeed: sourcesHeading.implicitWidth + columnSpacing
                                                       + headerButtons.implicitWidth
                    // Decided after the layout pass that changed a width: Qt
                    // 6.4's layouts drop a rearrangement asked for during
                    // their own pass.
                    property bool stacked: false
                    onWidthChanged: LateCall.post(sourcesHeader, "placeButtons")
                    onBesideNeedChanged: LateCall.post(sourcesHeader, "placeButtons")
                    function placeButtons() {
                        if (width > 0)
                            stacked = width < besideNeed
                    }
                    Layout.fillWidth: true
                    Layout.preferredHeight: stacked ? implicitHeight : 64
                    Layout.leftMargin: 20
                    Layout.rightMargin: 20
                    Layout.topMargin: stacked ? 14 : 0
                    Layout.bottomMargin: stacked ? 14 : 0
                    columns: stacked ? 1 : 2
                    columnSpacing: 10
                    rowSpacing: 10
                    AppText {
                        id: sourcesHeading
                        objectName: "recovery.sourcesHeading"
                        text: qsTr("磁盘与分区")
                        font.pixelSize: 20
                        font.bold: true
                        color: Theme.text
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                        elide: Text.ElideRight
                    }
                    RowLayout {
                        id: headerButtons
                        spacing: 10
                        AppButton {
                            objectName: "recovery.refreshDevices"
                            text: qsTr("刷新")
                            Layout.preferredWidth: Math.max(94, implicitWidth)
                            enabled: !panel.busy
                            onClicked: panel.controller.refreshDevices()
                        }
                        AppButton {
                            objectName: "recovery.addImage"
                            text: qsTr("添加镜像")
                            Layout.preferredWidth: Math.max(110, implicitWidth)
                            enabled: !panel.busy
                            onClicked: panel.addImage()
                        }
                    }
                }
                Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: Theme.border }

                ListView {
                    id: deviceList
                    objectName: "layout.recovery.deviceList"
                    Layout.fillWidth: true
                    Layout.leftMargin: 14
                    Layout.rightMargin: 14
                    // What the heading (on one or two rows), the rules and
                    // the links under the list leave it.
                    readonly property real room: deviceColumn.height - 58 - sourcesHeader.Layout.preferredHeight
                                                 - sourcesHeader.Layout.topMargin - sourcesHeader.Layout.bottomMargin
                    Layout.preferredHeight: count === 0 ? 140
                                            : Math.min(Math.max(80 * count, contentHeight), Math.max(80, room))
                    clip: true
                    model: panel.displayDevices
                    ScrollBar.vertical: ScrollBar {}

                    delegate: ItemDelegate {
                        id: row
                        required property var modelData
                        required property int index
                        readonly property var device: modelData.device
                        readonly property bool selected: panel.controller
                                                         && panel.controller.selectedDeviceIndex === modelData.sourceIndex
                        readonly property bool scannable: device.canScan === true

                        objectName: "recovery.device." + index
                        width: deviceList.width
                        height: Math.max(80, implicitHeight)
                        padding: 12
                        hoverEnabled: true
                        enabled: !panel.busy
                        onClicked: panel.controller.selectedDeviceIndex = modelData.sourceIndex

                        Accessible.name: [panel.deviceTitle(device), panel.deviceKind(device),
                                          panel.fileSystemText(device), panel.sizeText(device)]
                                         .filter(part => part !== "").join(", ")
                        Accessible.selectable: true
                        Accessible.selected: selected
                        Accessible.onPressAction: {
                            if (row.enabled)
                                row.clicked()
                        }

                        // The reason a device cannot be read is cut in the row; the tip holds it whole.
                        ToolTip.visible: hovered
                        ToolTip.delay: 800
                        ToolTip.text: panel.deviceTitle(device) + "\n" + (device.name ? String(device.name) : "")
                                      + (row.scannable ? "" : "\n" + panel.deviceKind(device))

                        background: Rectangle {
                            radius: 5
                            color: row.selected ? Theme.subtle : row.hovered ? Theme.hover : "transparent"
                            Rectangle {
                                visible: row.device.isImage === true
                                width: parent.width
                                height: 1
                                color: Theme.border
                            }
                        }
                        contentItem: RowLayout {
                            spacing: 24
                            UiIcon {
                                Layout.preferredWidth: 20
                                Layout.preferredHeight: 20
                                name: row.selected ? "radio-on" : row.scannable ? "radio-off" : "radio-disabled"
                            }
                            UiIcon {
                                Layout.preferredWidth: 34
                                Layout.preferredHeight: 34
                                name: row.scannable ? "drive" : "device-unavailable"
                            }
                            // A positioner: its height follows the texts at
                            // once when a language switch changes their font,
                            // which a column layout's cells can miss in Qt 6.4.
                            // The kind, or why the device cannot be read, runs
                            // under the file system and the size as well.
                            Column {
                                Layout.fillWidth: true
                                Layout.minimumWidth: 0
                                Layout.preferredWidth: 0
                                spacing: 6
                                RowLayout {
                                    width: parent.width
                                    spacing: 12
                                    AppText {
                                        objectName: "recovery.deviceTitle"
                                        Layout.fillWidth: true
                                        Layout.minimumWidth: 0
                                        text: panel.deviceTitle(row.device)
                                        font.pixelSize: 16
                                        font.bold: true
                                        color: Theme.text
                                        elide: Text.ElideMiddle
                                    }
                                    AppText {
                                        objectName: "recovery.deviceFileSystem"
                                        Layout.preferredWidth: deviceList.width < 600 ? 60 : 100
                                        text: panel.fileSystemText(row.device)
                                        color: Theme.muted
                                        elide: Text.ElideRight
                                    }
                                    AppText {
                                        Layout.preferredWidth: 98
                                        Layout.rightMargin: 8
                                        text: panel.sizeText(row.device)
                                        color: Theme.muted
                                        horizontalAlignment: Text.AlignRight
                                    }
                                }
                                AppText {
                                    objectName: "recovery.deviceKind"
                                    width: parent.width
                                    text: panel.deviceKind(row.device)
                                    color: row.scannable ? Theme.muted : Theme.warning
                                    wrapMode: Text.Wrap
                                    maximumLineCount: 2
                                    elide: Text.ElideRight
                                }
                            }
                        }
                    }

                    AppText {
                        objectName: "recovery.noDevices"
                        anchors.fill: parent
                        anchors.margins: 20
                        visible: deviceList.count === 0
                        text: qsTr("未发现可用设备，请连接磁盘或添加镜像。")
                        color: Theme.muted
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                }

                Rectangle {
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    Layout.preferredHeight: 1
                    color: Theme.border
                }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 52
                    Layout.leftMargin: 20
                    Layout.rightMargin: 20
                    AppButton {
                        objectName: "recovery.loadState"
                        quiet: true
                        leftPadding: 0
                        text: qsTr("加载扫描状态")
                        textAlignment: Text.AlignLeft
                        enabled: !panel.busy
                        onClicked: panel.loadState()
                        contentItem: AppText {
                            text: qsTr("加载扫描状态")
                            color: Theme.primary
                            font.pixelSize: 14
                            verticalAlignment: Text.AlignVCenter
                        }
                    }
                    Item { Layout.fillWidth: true }
                    AppButton {
                        objectName: "recovery.returnToResults"
                        quiet: true
                        text: qsTr("返回扫描结果")
                        visible: panel.hasResults || panel.busy
                        onClicked: panel.returnToResults()
                    }
                }
                Item { Layout.fillHeight: true }
            }
        }

        Panel {
            id: settingsPanel
            objectName: "layout.recovery.settings"
            width: Math.max(300, 0.325 * panel.width)
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.bottom: parent.bottom

            ScrollView {
                id: settingsScroll
                objectName: "recovery.settingsScroll"
                anchors.fill: parent
                anchors.margins: 20
                anchors.topMargin: 16
                anchors.bottomMargin: 12
                clip: true
                contentWidth: availableWidth
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
                // The settings outgrow a low window (the explanations come
                // last), so the bar stays in sight whenever there is more to
                // scroll to. It runs in the panel's right margin, clear of the
                // text, where the scroll view's clipping would hide it.
                ScrollBar.vertical: ScrollBar {
                    objectName: "recovery.settingsScrollBar"
                    parent: settingsPanel
                    x: settingsPanel.width - width - 4
                    y: settingsScroll.y
                    height: settingsScroll.height
                    width: 10
                    policy: settingsScroll.contentHeight > settingsScroll.availableHeight
                            ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                }

                // A column of fixed places rather than a layout: the wrapped
                // texts change height with the width they get, and a layout
                // that sees that during its own pass can stop short and leave
                // the last texts past the end of what scrolls.
                Column {
                    objectName: "recovery.settingsColumn"
                    width: settingsScroll.availableWidth
                    spacing: 4

                    AppText {
                        width: parent.width
                        text: qsTr("扫描设置")
                        font.pixelSize: 20
                        font.bold: true
                        color: Theme.text
                        bottomPadding: 4
                        wrapMode: Text.Wrap
                    }
                    AppText {
                        width: parent.width
                        text: qsTr("扫描模式")
                        font.bold: true
                        color: Theme.text
                        wrapMode: Text.Wrap
                    }
                    AppComboBox {
                        objectName: "recovery.scanMode"
                        Accessible.name: qsTr("扫描模式")
                        width: parent.width
                        model: 6
                        optionLabels: panel.scanModes
                        currentIndex: panel.selectedScanMode
                        enabled: !panel.busy
                        onActivated: index => panel.selectedScanMode = index
                    }
                    AppText {
                        objectName: "recovery.modeDescription"
                        width: parent.width
                        text: panel.controller ? I18n.saved(panel.controller.modeDescription(panel.selectedScanMode)) : ""
                        color: Theme.muted
                        wrapMode: Text.Wrap
                    }
                    AppText {
                        width: parent.width
                        text: qsTr("要恢复的文件类型")
                        font.bold: true
                        color: Theme.text
                        topPadding: 4
                        wrapMode: Text.Wrap
                    }
                    Column {
                        width: parent.width
                        spacing: 0
                        Repeater {
                            model: [{ title: qsTr("全部类型"), icon: "file-document" }].concat(panel.typeGroups)
                            delegate: AppCheckBox {
                                id: typeBox
                                required property var modelData
                                required property int index
                                readonly property int groupIndex: index - 1

                                objectName: groupIndex < 0 ? "recovery.allTypes" : "recovery.type." + groupIndex
                                width: parent ? parent.width : 0
                                height: 30
                                implicitHeight: 30
                                leftPadding: 0
                                rightPadding: 0
                                text: modelData.title
                                // Room for the glyph and a line of CJK text inside the 30 px row.
                                topPadding: 4
                                bottomPadding: 4
                                tristate: true
                                enabled: !panel.busy
                                checkState: groupIndex < 0 ? panel.allCheckState : panel.groupCheckState(groupIndex)
                                nextCheckState: function () {
                                    const checked = checkState !== Qt.Checked
                                    if (groupIndex < 0)
                                        panel.toggleAll(checked)
                                    else
                                        panel.toggleGroup(groupIndex, checked)
                                    // The box shows what the selection derives, not the click.
                                    return groupIndex < 0 ? panel.allCheckState : panel.groupCheckState(groupIndex)
                                }
                                contentItem: RowLayout {
                                    spacing: 22
                                    UiIcon {
                                        Layout.leftMargin: 44
                                        Layout.preferredWidth: 20
                                        Layout.preferredHeight: 20
                                        name: typeBox.modelData.icon
                                    }
                                    AppText {
                                        Layout.fillWidth: true
                                        text: typeBox.text
                                        color: typeBox.enabled ? Theme.text : Theme.muted
                                    }
                                }
                            }
                        }
                    }
                    // The rule, 5 px below the boxes and 2 px above the toggle.
                    Item {
                        width: parent.width
                        height: 8
                        Rectangle {
                            y: 5
                            width: parent.width
                            height: 1
                            color: Theme.border
                        }
                    }
                    ItemDelegate {
                        objectName: "recovery.advancedToggle"
                        width: parent.width
                        height: 28
                        padding: 0
                        background: null
                        onClicked: panel.advancedExpanded = !panel.advancedExpanded
                        contentItem: RowLayout {
                            AppText {
                                Layout.fillWidth: true
                                text: qsTr("高级设置")
                                font.bold: true
                                color: Theme.text
                            }
                            UiIcon {
                                Layout.preferredWidth: 16
                                Layout.preferredHeight: 16
                                name: panel.advancedExpanded ? "chevron-up" : "chevron-down"
                            }
                        }
                    }
                    AppText {
                        objectName: "recovery.modeExplanations"
                        width: parent.width
                        visible: panel.advancedExpanded
                        text: qsTr("快速扫描：优先查找最近删除的文件。\n删除恢复：扫描文件系统删除标记。\n格式化恢复：重建格式化后的目录与文件。\n分区恢复：识别分区后执行格式化恢复。\n原始恢复：按文件头特征恢复文件。")
                        color: Theme.muted
                        wrapMode: Text.Wrap
                        lineHeightMode: Text.FixedHeight
                        lineHeight: 20
                    }
                }
            }
        }
    }

    Panel {
        objectName: "layout.recovery.scanSummary"
        Layout.fillWidth: true
        Layout.preferredHeight: 58

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 20
            anchors.rightMargin: 14
            spacing: 16
            AppText {
                objectName: "recovery.summary"
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                text: panel.summaryLine()
                color: Theme.text
                elide: Text.ElideMiddle
                maximumLineCount: 1
            }
            AppButton {
                objectName: "recovery.startScan"
                primary: true
                text: qsTr("开始扫描")
                Layout.preferredWidth: Math.max(130, implicitWidth)
                enabled: panel.canStart
                onClicked: panel.startScan()
            }
        }
    }
}
