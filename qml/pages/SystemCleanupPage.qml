import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrevo

// The system-cleanup page: eight mode tabs, the summary of the current mode,
// its progress, the mode's region and the action bar. All work is the
// controller's; the page keeps only its view state (filters, which view is
// in front, what the confirmation will do) and asks before anything is
// removed, uninstalled or moved. The result table and the action bar are
// files of their own; they read the view state here.
Item {
    id: page
    objectName: "cleanup.page"

    property var settings: ({})
    property var controller: typeof cleanupController !== "undefined" ? cleanupController : null
    readonly property int mode: controller ? controller.selectedMode : CleanupMode.OneClick
    // The one-click, deep, privacy and slimming modes: rule scans, a result
    // list and a cleaning with its receipt. The other four host tool panels.
    readonly property bool cleaningMode: !!controller && controller.supportsClean
    property string category: ""
    property string directory: ""
    property bool groupByDirectory: true
    readonly property bool directoryView: groupByDirectory && !receipt && cleanModel !== null
    readonly property var duplicates: controller && controller.duplicateResultModel ? controller.duplicateResultModel
                                                                                    : null
    property string destination: ""
    property bool appendDuplicateRoot: false
    property string confirmKind: "clean"
    property var selectedApp: ({})
    readonly property bool receipt: !!controller && controller.resultKind === "receipt"
    property bool policyTab: false
    readonly property var cleanModel: controller && controller.cleanupResultModel ? controller.cleanupResultModel : null
    readonly property int resultCount: cleanModel ? cleanModel.totalCount : 0
    readonly property bool showPolicies: cleaningMode && (policyTab || (!busy && progress === 0 && resultCount === 0))
    readonly property int selectableCount: cleanModel ? cleanModel.selectableCount : 0
    readonly property int selectedCount: cleanModel ? cleanModel.selectedCount : 0
    readonly property int selectionState: selectedCount === 0 ? Qt.Unchecked
                                        : selectedCount === selectableCount ? Qt.Checked : Qt.PartiallyChecked
    property string confirmationPaths: ""
    // The controller's check of what uninstalling the chosen program does;
    // only the check of that program counts.
    readonly property var uninstallPreview: {
        const preview = controller && controller.uninstallPreview ? controller.uninstallPreview : null
        const id = selectedApp && selectedApp.id !== undefined ? String(selectedApp.id) : ""
        return preview && String(preview.id) === id ? preview : null
    }
    readonly property var uninstallRemovals: uninstallPreview ? _list(uninstallPreview.removals) : []
    readonly property bool uninstallConfirmable: !uninstallPreview || uninstallPreview.canConfirm === true

    // The controller's state as the page reads it: flags count only when
    // strictly true, a missing progress reads 0.
    readonly property bool busy: !!controller && controller.busy === true
    readonly property bool cleaning: !!controller && controller.cleaning === true
    readonly property bool uninstalling: !!controller && controller.uninstalling === true
    readonly property int progress: controller && Number.isFinite(Number(controller.progress))
                                    ? Math.max(0, Math.min(100, Math.round(Number(controller.progress)))) : 0
    readonly property bool totalUnknown: busy && controller.progressKnown === false
    readonly property var migration: controller && controller.migrationInfo ? controller.migrationInfo : ({})
    readonly property bool cleaningSelection: cleaningMode && !receipt && !showPolicies

    // A receipt's groups are its outcomes, with their counts.
    readonly property var categoryRows: controller ? _list(controller.categoryItems) : []
    readonly property string activeFilter: directoryView ? directory : category

    onCategoryChanged: {
        if (category !== "")
            groupByDirectory = false
        applyResultFilter()
    }
    onDirectoryChanged: applyResultFilter()
    onDirectoryViewChanged: applyResultFilter()
    onReceiptChanged: {
        category = ""
        directory = ""
        applyResultFilter()
    }
    onCleanModelChanged: applyResultFilter()

    // A live scan renews rows, counts and rule states several times a second,
    // and every renewal leaves spent script values behind. The engine collects
    // them once they pass its limit, inside whichever update crosses it, and
    // that update then takes a frame's time or more. At a scan's pace,
    // collecting every two seconds while updates arrive keeps the heap under
    // the limit, so the pause falls between updates instead.
    Timer {
        id: liveCollection
        objectName: "cleanup.liveCollection"
        interval: 2000
        onTriggered: gc()
    }
    function _noteLiveUpdate() {
        if (!liveCollection.running)
            liveCollection.start()
    }
    onResultCountChanged: _noteLiveUpdate()
    onSelectedCountChanged: _noteLiveUpdate()

    function _list(value) {
        if (!value || typeof value === "string" || typeof value.length !== "number")
            return []
        return Array.prototype.slice.call(value)
    }

    function applyResultFilter() {
        if (!cleanModel)
            return
        if (directoryView)
            cleanModel.setDirectory(directory)
        else
            cleanModel.setCategory(category)
    }

    function analyze() {
        if (!controller)
            return
        controller.includeAggressive = !!settings && settings.includeAggressive === true
        controller.includeSystemCritical = !!settings && settings.includeSystemCritical === true
        category = ""
        directory = ""
        policyTab = cleaningMode
        controller.analyze()
    }

    function confirm(kind) {
        confirmKind = kind
        prepareConfirmationPaths()
        confirmDialog.open()
    }

    function prepareConfirmationPaths() {
        if (confirmKind === "duplicates") {
            confirmationPaths = duplicates ? _list(duplicates.selectedPaths()).join("\n") : ""
        } else if (confirmKind === "clean") {
            confirmationPaths = controller ? controller.selectedCleanDetails() : ""
        } else {
            confirmationPaths = ""
        }
    }

    function _reviewing() {
        return typeof uiReviewMode !== "undefined" && uiReviewMode === true
    }

    // The review walk-through also shows the analysis dialog, as "analysis".
    function reviewDialog(kind) {
        if (!_reviewing())
            return
        confirmDialog.close()
        analysisDialog.close()
        if (String(kind || "") === "")
            return
        if (kind === "analysis") {
            analysisDialog.details = controller ? controller.analysisDetails() : ""
            analysisDialog.open()
            return
        }
        confirmKind = kind
        prepareConfirmationPaths()
        confirmDialog.open()
    }

    function reviewPolicies() {
        if (!_reviewing())
            return
        policyTab = true
        const groups = controller ? _list(controller.cleanupPolicies) : []
        const expanded = {}
        if (groups.length > 0 && groups[0])
            expanded[groups[0].category] = true
        policyPanel.expanded = expanded
    }

    function _selectMode(index) {
        if (!controller)
            return
        controller.selectedMode = index
        if (index === CleanupMode.Software && _list(controller.installedApps).length === 0)
            controller.refreshApps()
    }

    function _confirmed() {
        confirmDialog.close()
        if (!controller)
            return
        if (confirmKind === "clean")
            controller.cleanCurrentPlan()
        else if (confirmKind === "duplicates")
            controller.deleteDuplicateFiles(duplicates ? _list(duplicates.selectedPaths()) : [])
        else if (confirmKind === "uninstall")
            controller.uninstallApp(String(selectedApp && selectedApp.id !== undefined ? selectedApp.id : ""))
        else if (confirmKind === "migration")
            controller.executeMigration()
        else
            controller.rollbackMigration()
    }

    Connections {
        target: page.controller
        function onCleanScanCompleted() {
            page.policyTab = false
            if (resultsButton.visible && resultsButton.enabled)
                resultsButton.forceActiveFocus(Qt.OtherFocusReason)
        }
        function onResultsChanged() {
            if (page.directory === "")
                return
            const items = page.cleanModel ? page._list(page.cleanModel.directoryItems) : []
            if (!items.some(item => item && item.directory === page.directory))
                page.directory = ""
        }
        function onPoliciesChanged() { page._noteLiveUpdate() }
        function onSelectedModeChanged() {
            page.policyTab = false
            page.category = ""
            page.directory = ""
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 12

        PageHeading {
            title: qsTr("系统清理")
            subtitle: page.mode === CleanupMode.Slim
                      ? (page.showPolicies ? qsTr("勾选需要分析的项目；分析不会删除文件")
                                           : qsTr("核对占用、处理建议与影响；可直接清理的候选项默认勾选"))
                      : qsTr("先分析，再选择要处理的项目")
        }

        TabStrip {
            objectName: "cleanup.modeTabs"
            Layout.fillWidth: true
            tabs: [qsTr("一键清理"), qsTr("深度清理"), qsTr("隐私痕迹"), qsTr("系统瘦身"), qsTr("磁盘分析"),
                   qsTr("重复文件"), qsTr("软件卸载"), qsTr("路径迁移")]
            currentIndex: page.mode
            enabled: !page.busy
            onSelected: index => page._selectMode(index)
        }

        // ---- summary header ----
        Panel {
            Layout.fillWidth: true
            Layout.preferredHeight: Math.max(64, summaryHeader.implicitHeight + 24)

            ColumnLayout {
                id: summaryHeader
                anchors.fill: parent
                anchors.margins: 12
                spacing: 6

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 12

                    Item {
                        id: animationCell
                        readonly property bool cleaningFlag: page.cleaningMode && page.cleaning
                        Layout.preferredWidth: 32
                        Layout.preferredHeight: 32
                        CleanAnimation {
                            objectName: "cleanup.cleanAnimation"
                            anchors.centerIn: parent
                            width: 32
                            height: 32
                            visible: animationCell.cleaningFlag
                            running: page.busy && visible
                        }
                        ScanAnimation {
                            objectName: "cleanup.scanAnimation"
                            anchors.centerIn: parent
                            width: 32
                            height: 32
                            visible: !animationCell.cleaningFlag
                            running: page.busy && visible
                            complete: !page.busy && page.progress === 100
                        }
                    }

                    AppText {
                        objectName: "cleanup.phase"
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                        font.pixelSize: 17
                        font.bold: true
                        color: Theme.text
                        // A long phase with the freed size takes a second line
                        // before it gives way.
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        readonly property string phase: page.controller ? I18n.saved(page.controller.phase) : ""
                        text: {
                            const shown = phase !== "" ? phase : qsTr("准备分析")
                            if (page.cleaningMode && page.receipt)
                                return qsTr("%1 · 已释放 %2").arg(shown).arg(String(page.controller.bytesFreedText || ""))
                            return shown
                        }
                    }

                    AppButton {
                        objectName: "cleanup.cancel"
                        visible: page.busy
                        enabled: !(page.controller && page.controller.cancelling === true)
                        text: page.controller && page.controller.cancelling === true ? qsTr("正在取消…") : qsTr("取消")
                        onClicked: page.controller.cancel()
                    }

                    ColumnLayout {
                        id: percentColumn
                        spacing: 1
                        Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
                        AppText {
                            objectName: "cleanup.progressPercent"
                            Layout.alignment: Qt.AlignRight
                            font.pixelSize: 20
                            font.bold: true
                            color: Theme.primary
                            text: page.uninstalling ? qsTr("等待卸载器")
                                : page.mode === CleanupMode.Disk && page.totalUnknown ? qsTr("分析中")
                                : page.progress + "%"
                        }
                        AppText {
                            objectName: "cleanup.progressNote"
                            Layout.alignment: Qt.AlignRight
                            font.pixelSize: 11
                            color: Theme.muted
                            visible: text !== ""
                            text: page.totalUnknown && !page.uninstalling
                                  ? (page.mode === CleanupMode.Disk ? I18n.saved(page.controller.scannedText) : qsTr("统计总量中"))
                                  : ""
                        }
                        HoverHandler { id: percentHover }
                        ToolTip.visible: percentHover.hovered && ToolTip.text !== ""
                        ToolTip.text: page.controller ? (I18n.saved(page.controller.progressDetail)
                                                         || I18n.saved(page.controller.phase)) : ""
                    }

                    AppButton {
                        objectName: "cleanup.showPolicies"
                        visible: page.cleaningMode
                        enabled: !page.cleaning
                        checked: page.showPolicies
                        text: qsTr("清理策略")
                        onClicked: page.policyTab = true
                    }
                    AppButton {
                        id: resultsButton
                        objectName: "cleanup.showResults"
                        visible: page.cleaningMode
                        enabled: !page.cleaning && (page.progress > 0 || page.resultCount > 0)
                        checked: !page.showPolicies
                        text: qsTr("查看结果")
                        onClicked: page.policyTab = false
                    }
                    AppButton {
                        objectName: "cleanup.analysisDetails"
                        visible: page.cleaningMode && !page.receipt && page.progress === 100 && !page.busy
                        text: qsTr("分析说明")
                        onClicked: {
                            analysisDialog.details = page.controller.analysisDetails()
                            analysisDialog.open()
                        }
                    }
                    AppButton {
                        objectName: "cleanup.analyze"
                        visible: page.mode !== CleanupMode.Migration
                        text: page.mode === CleanupMode.Software ? qsTr("刷新列表")
                            : page.mode === CleanupMode.Slim || page.mode === CleanupMode.Disk
                              ? (page.progress === 0 ? qsTr("开始分析") : qsTr("重新分析"))
                              : (page.progress === 0 ? qsTr("开始扫描") : qsTr("重新扫描"))
                        enabled: !!page.controller && !page.busy
                                 && (page.mode !== CleanupMode.Deep || page._list(page.controller.deepScanRoots).length > 0)
                                 && (page.mode !== CleanupMode.Duplicate || page._list(page.controller.duplicateScanRoots).length > 0)
                        onClicked: page.analyze()
                    }
                }

                AppText {
                    objectName: "cleanup.capacitySummary"
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    font.pixelSize: 15
                    color: Theme.text
                    wrapMode: Text.Wrap
                    visible: page.cleaningMode && !page.receipt && !page.cleaning && (page.busy || page.progress === 100)
                    text: {
                        const c = page.controller
                        if (!c)
                            return ""
                        const found = page.mode === CleanupMode.Slim ? qsTr("已统计占用 %1 · 预计可清理 %2")
                                    : page.busy ? qsTr("已发现 %1 · 预计可清理 %2") : qsTr("共发现 %1 · 预计可清理 %2")
                        const line = found.arg(I18n.saved(c.detectedText) || "0 B").arg(String(c.reclaimableText || ""))
                        const index = String(c.indexMaintenanceText || "")
                        return index === "" ? line : qsTr("%1 · 可重建索引 %2").arg(line).arg(index)
                    }
                }
            }
        }

        ProgressBar {
            id: cleanupProgress
            objectName: "cleanup.progress"
            Layout.fillWidth: true
            Layout.preferredHeight: 6
            from: 0
            to: 100
            value: page.progress
            visible: page.busy || page.progress > 0
            indeterminate: page.totalUnknown
            background: Rectangle {
                implicitHeight: 6
                radius: 3
                color: Theme.subtle
            }
            contentItem: Item {
                implicitHeight: 6
                Rectangle {
                    visible: !cleanupProgress.indeterminate
                    width: parent.width * cleanupProgress.position
                    height: parent.height
                    radius: 3
                    color: Theme.primary
                }
                ProgressBlocks {
                    objectName: "cleanup.progressBlocks"
                    anchors.fill: parent
                    visible: cleanupProgress.indeterminate
                    running: cleanupProgress.visible && page.busy
                }
            }
        }

        // ---- mode area ----
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 0

            RowLayout {
                objectName: "cleanup.cleaningArea"
                anchors.fill: parent
                visible: page.cleaningMode
                spacing: 12

                DeepCleanupSources {
                    objectName: "cleanup.deepSources"
                    visible: page.mode === CleanupMode.Deep
                    Layout.preferredWidth: 286
                    Layout.maximumWidth: 286
                    Layout.minimumWidth: 260
                    Layout.fillHeight: true
                    controller: page.controller
                    onChooseDirectory: deepSourceDialog.open()
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.minimumWidth: 0
                    spacing: 8

                    RowLayout {
                        objectName: "cleanup.deepResultsHeader"
                        visible: page.mode === CleanupMode.Deep && !page.showPolicies
                        Layout.fillWidth: true
                        spacing: 12

                        AppText {
                            Layout.fillWidth: true
                            Layout.minimumWidth: 0
                            text: qsTr("扫描结果")
                            font.bold: true
                            font.pixelSize: 20
                            color: Theme.text
                            elide: Text.ElideRight
                        }
                        TabStrip {
                            objectName: "cleanup.deepGrouping"
                            Layout.preferredWidth: 190
                            visible: !page.receipt && page.cleanModel !== null
                            tabs: [qsTr("按目录"), qsTr("按类别")]
                            currentIndex: page.groupByDirectory ? 0 : 1
                            onSelected: index => page.groupByDirectory = index === 0
                        }
                        AppComboBox {
                            id: deepGroupBox
                            objectName: "cleanup.deepGroup"
                            Layout.preferredWidth: 210
                            readonly property string key: page.directoryView ? "directory" : "category"
                            // Built only where it shows: a live scan renews
                            // the folder rows with every batch.
                            model: page.mode !== CleanupMode.Deep ? []
                                 : page.directoryView
                                   ? [{ displayText: qsTr("全部目录"), directory: "" }]
                                     .concat(page._list(page.cleanModel.directoryItems))
                                   : [{ title: qsTr("全部项目"), category: "" }].concat(page.categoryRows)
                            textRole: page.directoryView ? "displayText" : "title"
                            currentIndex: {
                                const entries = model
                                for (let i = 0; i < entries.length; ++i) {
                                    if (entries[i] && String(entries[i][key] || "") === page.activeFilter)
                                        return i
                                }
                                return 0
                            }
                            onActivated: index => {
                                const entry = model[index] || {}
                                if (page.directoryView)
                                    page.directory = String(entry.directory || "")
                                else
                                    page.category = String(entry.category || "")
                            }
                        }
                    }

                    // The views of the area take turns in one place.
                    Item {
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        Layout.minimumWidth: 0
                        Layout.minimumHeight: 0

                        DeepCleanupPolicies {
                            objectName: "cleanup.deepPolicies"
                            visible: page.mode === CleanupMode.Deep && page.showPolicies
                            anchors.fill: parent
                            controller: page.controller
                        }

                        CleanupPolicyPanel {
                            id: policyPanel
                            visible: page.showPolicies && page.mode !== CleanupMode.Deep && page.mode !== CleanupMode.Slim
                            anchors.fill: parent
                            controller: page.controller
                        }

                        // A slimming receipt has no policy view of its own: the
                        // policies button shows the panel's policy view over it.
                        SystemSlimmingPanel {
                            objectName: "cleanup.slimming"
                            visible: page.mode === CleanupMode.Slim && (!page.receipt || page.showPolicies)
                            anchors.fill: parent
                            controller: page.controller
                            policies: page.showPolicies
                        }

                        CleanupResultTable {
                            visible: page.cleaningMode && !page.showPolicies
                                     && (page.mode !== CleanupMode.Slim || page.receipt)
                            anchors.fill: parent
                            page: page
                        }
                    }
                }
            }

            DiskAnalysisPanel {
                anchors.fill: parent
                visible: page.mode === CleanupMode.Disk
                controller: page.controller
                onChooseDirectory: sourceDialog.open()
            }
            DuplicateFilesPanel {
                anchors.fill: parent
                visible: page.mode === CleanupMode.Duplicate
                controller: page.controller
                onChooseDirectory: {
                    page.appendDuplicateRoot = true
                    sourceDialog.open()
                }
            }
            InstalledAppsPanel {
                anchors.fill: parent
                visible: page.mode === CleanupMode.Software
                controller: page.controller
                onUninstallRequested: app => {
                    page.selectedApp = app
                    page.controller.prepareUninstall(String(app && app.id !== undefined ? app.id : ""))
                    page.confirm("uninstall")
                }
            }
            MigrationPanel {
                anchors.fill: parent
                visible: page.mode === CleanupMode.Migration
                controller: page.controller
                destination: page.destination
                onSelectSource: sourceDialog.open()
                onSelectDestination: destinationDialog.open()
            }
        }

        // ---- action bar ----
        CleanupActionBar {
            Layout.fillWidth: true
            Layout.preferredHeight: Math.max(64, implicitHeight)
            page: page
            onLoadReceiptRequested: migrationReceiptDialog.open()
        }
    }

    // ---- dialogs ----
    AppDialog {
        id: analysisDialog
        objectName: "cleanup.analysisDialog"
        parent: Overlay.overlay
        title: qsTr("分析范围与容量明细")
        property string details: ""

        contentItem: DialogContent {
            dialog: analysisDialog
            ScrollView {
                clip: true
                implicitHeight: Math.min(420, page.height - 140)
                TextArea {
                    objectName: "cleanup.analysisText"
                    readOnly: true
                    selectByMouse: true
                    text: I18n.saved(analysisDialog.details)
                    wrapMode: TextEdit.WrapAnywhere
                    font.pixelSize: 14
                    font.family: Theme.fontFamily
                    color: Theme.text
                    background: null
                }
            }
        }
    }

    AppDialog {
        id: confirmDialog
        objectName: "cleanup.confirmDialog"
        parent: Overlay.overlay
        readonly property bool withPaths: page.confirmKind === "clean" || page.confirmKind === "duplicates"
                                          || (page.confirmKind === "uninstall" && page.uninstallRemovals.length > 0)
        title: page.confirmKind === "clean" ? (page.mode === CleanupMode.Slim ? qsTr("确认开始瘦身") : qsTr("确认清理选中项目"))
             : page.confirmKind === "duplicates" ? qsTr("确认移入回收站")
             : page.confirmKind === "uninstall" ? qsTr("确认启动卸载器")
             : page.confirmKind === "migration" ? qsTr("确认迁移目录")
             : qsTr("确认回滚迁移")

        contentItem: DialogContent {
            dialog: confirmDialog
            ColumnLayout {
                spacing: 16
                AppText {
                    objectName: "cleanup.confirmMessage"
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    color: Theme.text
                    wrapMode: Text.WrapAnywhere
                    text: {
                        const kind = page.confirmKind
                        if (kind === "clean")
                            return qsTr("将处理 %n 个选中项目。永久删除项无法撤销，请核对下方路径和处理方式。", "", page.selectedCount)
                        if (kind === "duplicates")
                            return qsTr("将选中的 %n 个重复文件移入回收站，保留文件不受影响。", "",
                                        page.duplicates ? Number(page.duplicates.selectedCount) || 0 : 0)
                        if (kind === "uninstall") {
                            const name = String(page.selectedApp && page.selectedApp.name !== undefined
                                                ? page.selectedApp.name : "")
                            const source = page.selectedApp ? String(page.selectedApp.source || "") : ""
                            const preview = page.uninstallPreview
                            if (preview && preview.pending === true)
                                return qsTr("正在检查卸载“%1”会一并移除的软件包…").arg(name)
                            if (preview && String(preview.error || "") !== "")
                                return qsTr("无法卸载“%1”：%2").arg(name).arg(String(preview.error))
                            if (source === "debian-package")
                                return qsTr("软件包管理器将以 root 权限移除下列 %n 个软件包（含“%1”及依赖它的软件包）。", "",
                                            page.uninstallRemovals.length).arg(name)
                            if (source === "flatpak")
                                return qsTr("将通过 Flatpak 卸载“%1”。").arg(name)
                            return qsTr("将打开“%1”的软件卸载器，请在卸载器中完成操作。").arg(name)
                        }
                        if (kind === "migration")
                            return [qsTr("将复制并校验目录，保留源备份后创建链接。\n"), String(page.migration.source || ""),
                                    "\n→ ", String(page.migration.target || "")].join("")
                        return qsTr("将恢复源备份并删除迁移创建的链接，目标副本保留。")
                    }
                }
                ScrollView {
                    objectName: "cleanup.confirmPathView"
                    visible: confirmDialog.withPaths
                    Layout.fillWidth: true
                    Layout.preferredHeight: 180
                    clip: true
                    // The paths wrap at the view's width; without it a long
                    // path's width and its wrapping would wait on each other.
                    contentWidth: availableWidth
                    TextArea {
                        objectName: "cleanup.confirmPaths"
                        Accessible.name: qsTr("路径")
                        readOnly: true
                        selectByMouse: true
                        text: page.confirmKind === "uninstall" ? page.uninstallRemovals.join("\n")
                                                               : page.confirmationPaths
                        wrapMode: TextEdit.WrapAnywhere
                        color: Theme.muted
                        font.family: Theme.fontFamily
                        font.pixelSize: 14
                        background: Rectangle {
                            color: Theme.canvas
                            radius: 6
                        }
                    }
                }
                RowLayout {
                    Layout.alignment: Qt.AlignRight
                    spacing: 10
                    AppButton {
                        objectName: "cleanup.confirmCancel"
                        text: qsTr("取消")
                        onClicked: confirmDialog.close()
                    }
                    AppButton {
                        objectName: "cleanup.confirm"
                        primary: true
                        enabled: !page.busy && (page.confirmKind !== "uninstall" || page.uninstallConfirmable)
                        text: qsTr("确认执行")
                        onClicked: page._confirmed()
                    }
                }
            }
        }
    }

    AppFileDialog {
        id: deepSourceDialog
        objectName: "cleanup.deepSourceDialog"
        title: qsTr("选择深度清理扫描目录")
        fileMode: AppFileDialog.Folder
        onAccepted: page.controller.setDeepScanRoots(page._list(page.controller.deepScanRoots)
                                                     .concat([String(selectedFolder)]))
    }
    AppFileDialog {
        id: sourceDialog
        objectName: "cleanup.sourceDialog"
        title: qsTr("选择源目录")
        fileMode: AppFileDialog.Folder
        onAccepted: {
            if (page.mode === CleanupMode.Duplicate && page.appendDuplicateRoot)
                page.controller.setDuplicateScanRoots(page._list(page.controller.duplicateScanRoots)
                                                      .concat([String(selectedFolder)]))
            else if (page.controller.supportsPath)
                page.controller.setPath(selectedFolder)
            // A migration keeps its target and checks the plan again for the
            // new source; elsewhere a new source starts afresh.
            if (page.mode === CleanupMode.Migration && page.destination !== "")
                page.controller.prepareMigration(page.destination)
            else if (page.mode !== CleanupMode.Migration)
                page.destination = ""
        }
    }
    AppFileDialog {
        id: destinationDialog
        objectName: "cleanup.destinationDialog"
        title: qsTr("选择目标目录")
        fileMode: AppFileDialog.Folder
        onAccepted: {
            page.destination = String(selectedFolder)
            page.controller.prepareMigration(selectedFolder)
        }
    }
    AppFileDialog {
        id: migrationReceiptDialog
        objectName: "cleanup.migrationReceiptDialog"
        title: qsTr("载入迁移回执以回滚")
        fileMode: AppFileDialog.OpenFile
        nameFilters: [qsTr("迁移回执 (*.json)")]
        // Receipts are written to one folder; the dialog starts there once one exists.
        currentFolder: LocalFolder.dataFolder("migrations") || LocalFolder.home()
        onAccepted: page.controller.loadMigrationReceipt(selectedFile)
    }

}
