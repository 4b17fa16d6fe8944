import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrevo

// The data-recovery page: the source face before a scan, the scan workspace
// during and after it. The selected file is held by its source index, so it
// stays attached to the same found file while the result list is searched,
// sorted and extended by a running scan.
ColumnLayout {
    id: page

    property var settings: ({})
    property bool workspace: false
    property int viewMode: 1
    property int categoryMode: 1
    property int currentRow: -1
    property int currentSourceIndex: -1
    property bool remappingResults: false
    property int resultRevision: 0
    property var currentFile: ({})
    property bool sortAscending: true
    property string destination: settings && settings.recoverySavePath !== undefined
                                 && settings.recoverySavePath !== null ? String(settings.recoverySavePath) : ""
    property var controller: typeof clientController !== "undefined" ? clientController : null

    readonly property bool stopping: !!controller && controller.busy === true && controller.stopping === true
    readonly property bool loadingState: !!controller && controller.loadingScanState === true
    readonly property bool savingState: !!controller && controller.savingScanState === true
    readonly property bool recovering: !!controller && controller.recovering === true

    property double saveStartedAt: 0
    property int saveWaitSeconds: 0
    property double loadStartedAt: 0
    property int loadWaitSeconds: 0
    property double stopStartedAt: 0
    property int stopWaitSeconds: 0

    readonly property var results: controller ? controller.resultModel || null : null
    readonly property var previewSession: controller && controller.previewSession ? controller.previewSession : null
    property bool categoriesDirty: true

    // The stand-ins of the panels still to come, for the tests.
    readonly property var _seams: ({ categoryList: categoryList, grid: grid, saveDialog: saveDialog,
                                     receiptDialog: receiptDialog, stateSaveConfirm: stateSaveConfirm,
                                     stateSaveDialog: stateSaveDialog, stateDialog: stateDialog })
    readonly property bool _reviewMode: typeof uiReviewMode !== "undefined" && uiReviewMode === true

    signal addImage()
    signal elevationRequested()

    objectName: "recovery.page"
    spacing: 12

    // ---- selection identity ----

    function _visibleCount() {
        return results && Number.isInteger(results.visibleCount) ? results.visibleCount : 0
    }

    function _offers(name) {
        return !!controller && typeof controller[name] === "function"
    }

    function selectRow(row, autoplay) {
        currentRow = row >= 0 && row < _visibleCount() ? row : -1
        currentSourceIndex = currentRow >= 0 ? _sourceIndexOf(_fileAt(currentRow)) : -1
        refreshFile()
        if (_offers("openContentPreview"))
            controller.openContentPreview(currentRow, autoplay === true)
    }

    function selectSource(sourceIndex, autoplay) {
        if (results)
            selectRow(page._rowForSource(sourceIndex), autoplay)
    }

    function _fileAt(row) {
        return row >= 0 && row < _visibleCount() && typeof results.get === "function" ? results.get(row) || ({}) : ({})
    }

    // A stand-in model may lack the lookups: it then has no rows to find.
    function _rowForSource(sourceIndex) {
        return results && typeof results.visibleRowForSource === "function" && sourceIndex >= 0
               ? results.visibleRowForSource(sourceIndex) : -1
    }

    function _sourceIndexOf(file) {
        return file && Number.isInteger(file.sourceIndex) ? file.sourceIndex : -1
    }

    function refreshFile() {
        if (remappingResults)
            return
        let file = _fileAt(currentRow)
        if (currentSourceIndex >= 0 && file.sourceIndex !== currentSourceIndex) {
            // Another file now sits at the old row: find ours, never adopt it.
            currentRow = _rowForSource(currentSourceIndex)
            file = _fileAt(currentRow)
        }
        currentFile = file
    }

    function reconcilePreviewSelection() {
        if (!results)
            return
        const row = page._rowForSource(currentSourceIndex)
        if (row >= 0) {
            currentRow = row
            refreshFile()
        } else if (currentRow !== -1 || currentSourceIndex !== -1) {
            selectRow(-1)
        }
    }

    // ---- categories, scans, classification ----

    function refreshCategories() {
        if (!visible || !workspace || !results)
            return
        const lookup = categoryMode === 0 ? "directoryCategories" : "fileTypeCategories"
        categoryList.updateCategories(typeof results[lookup] === "function" ? results[lookup]() : [],
                                      String(categoryMode))
        categoriesDirty = false
    }

    // ---- category pane ----

    // The found-file filter of a category row: [mode, value].
    function categoryFilter(mode, category) {
        const row = category || {}
        const key = row.key ? String(row.key) : ""
        if (mode === 0)
            return ["directory", key]
        return [row.kind === "exactType" ? "exacttype" : "typecategory", key !== "" ? key : "all"]
    }

    // The model call that checks a category row's files: [function, argument].
    // The roots check every file: the folder root by an empty prefix, the
    // type root by the category "all".
    function categoryCheckCall(category) {
        const row = category || {}
        const key = row.key ? String(row.key) : ""
        if (row.kind === "directory")
            return ["setCheckedByDirectory", key]
        if (row.kind === "exactType")
            return ["setCheckedByExactType", key]
        const group = row.category ? String(row.category) : ""
        return ["setCheckedByTypeCategory", group !== "" ? group : key !== "" ? key : "all"]
    }

    function filterByCategory(category) {
        const filter = categoryFilter(categoryMode, category)
        if (results && typeof results.setFilter === "function")
            results.setFilter(filter[0], filter[1])
    }

    function checkCategory(category, checked) {
        const call = categoryCheckCall(category)
        if (results && typeof results[call[0]] === "function")
            results[call[0]](call[1], checked === true)
    }

    function start(filters) {
        workspace = true
        selectRow(-1)
        search.text = ""
        searchDebounce.stop()
        _searchResults("")
        categoryList.resetSelection()
        controller.startScan(filters)
    }

    function _searchResults(text) {
        if (results && typeof results.setSearchText === "function")
            results.setSearchText(text)
    }

    function requestSaveScanState() {
        if (!controller || controller.canSaveScanState !== true)
            return
        if (controller.busy === true)
            stateSaveConfirm.open()
        else
            stateSaveDialog.open()
    }

    function fileIcon(type) {
        const lower = type ? String(type).toLowerCase() : ""
        const table = [
            [["jpg", "jpeg", "png", "gif", "bmp", "webp", "heic", "tif"], "file-image"],
            [["mp4", "mov", "avi", "mkv", "wmv"], "file-video"],
            [["mp3", "wav", "flac", "aac", "ogg"], "file-audio"],
            [["zip", "rar", "7z"], "file-archive"]
        ]
        for (const [needles, icon] of table) {
            if (needles.some(needle => lower.indexOf(needle) >= 0))
                return icon
        }
        return "file-document"
    }

    readonly property var _mediaTypes: ["mp4", "mov", "avi", "mkv", "m4v", "mpg", "mpeg", "3gp", "wmv", "asf", "webm",
                                        "mts", "m2ts", "flv", "vob", "ogv", "mp3", "wav", "flac", "m4a", "aac", "ogg",
                                        "opus", "aiff", "aif", "wma", "amr", "ape"]
    function mediaFile(type) {
        return type !== undefined && type !== null && _mediaTypes.indexOf(String(type).toLowerCase()) >= 0
    }

    function sourceName() {
        if (!controller)
            return ""
        if (controller.resultSourceName)
            return String(controller.resultSourceName)
        if (controller.scanMode === 6)
            return qsTr("从状态文件识别原始源")
        const devices = controller.devices || []
        const index = controller.selectedDeviceIndex
        const row = index >= 0 && index < devices.length ? devices[index] : null
        return row && row.displayName ? String(row.displayName) : ""
    }

    function _flag(name) {
        return !!controller && controller[name] === true
    }

    function _text(name) {
        return controller && controller[name] !== undefined && controller[name] !== null ? String(controller[name]) : ""
    }

    function _progress() {
        const value = controller ? Number(controller.progress) : 0
        return Number.isFinite(value) ? value : 0
    }

    function _savingProgress() {
        const value = controller ? Number(controller.recoveryProgress) : 0
        return Number.isFinite(value) ? value : 0
    }

    function phaseText() {
        if (stopping && loadingState)
            return qsTr("正在取消加载")
        if (stopping)
            return qsTr("正在停止扫描")
        const phase = I18n.saved(_text("phase"))
        return phase !== "" ? phase : qsTr("准备扫描")
    }

    function statusLine() {
        if (loadingState)
            return qsTr("正在加载扫描状态 · 已用时 %1 秒 · 已有结果会保留").arg(loadWaitSeconds)
        if (stopping)
            return qsTr("等待扫描结束，已发现的文件会保留 · 已等待 %1 秒").arg(stopWaitSeconds)
        const message = I18n.saved(_text("statusMessage"))
        const elapsed = I18n.saved(_text("elapsedText"))
        if (_flag("canContinueScan"))
            return message + " · " + elapsed
        return message.replace(/\s*[\r\n]+\s*/g, " ") + "  ·  " + elapsed + "  ·  "
               + I18n.saved(_text("remainingTimeText"))
    }

    function _pausePlayback() {
        if (previewSession && typeof previewSession.pause === "function")
            previewSession.pause()
    }

    function _enteredView() {
        refreshCategories()
        reconcilePreviewSelection()
    }

    function _settingsScanMode() {
        const value = settings ? Number(settings.defaultScanMode) : NaN
        return Number.isInteger(value) ? value : 1
    }

    // ---- results pane ----

    // One direction flag serves every column: each header click reverses it.
    function sortResults(field) {
        sortAscending = !sortAscending
        if (results && typeof results.sortBy === "function")
            results.sortBy(field, sortAscending)
    }

    // A row's or a card's box: the model changes the file at once and reports
    // the row, which the box then follows.
    function checkResult(row, checked) {
        if (results && typeof results.setChecked === "function")
            results.setChecked(row, checked)
        return checked ? Qt.Checked : Qt.Unchecked
    }

    function _field(value) {
        return value !== undefined && value !== null ? String(value) : ""
    }

    function emptyResultsText() {
        if (stopping)
            return qsTr("正在停止扫描，请稍候…")
        if (loadingState)
            return qsTr("正在加载扫描状态，还原的文件会显示在这里")
        if (_flag("busy"))
            return qsTr("正在扫描，找到的文件会显示在这里")
        return qsTr("暂无结果，请调整筛选条件或扫描方式")
    }

    // ---- side preview and selection bar ----

    function checkedCount() {
        const count = results ? Number(results.checkedCount) : 0
        return Number.isInteger(count) ? count : 0
    }

    function checkedSizeText() {
        return results && results.checkedSizeText ? String(results.checkedSizeText) : "0 B"
    }

    // What saving the checked files will do to a scan, or why it must wait.
    function selectionHint() {
        if (loadingState)
            return qsTr("加载完成后可恢复")
        if (recovering)
            return qsTr("正在保存选中文件")
        if (_flag("canRecover") && _flag("busy"))
            return _flag("paused") ? qsTr("恢复后保持暂停") : qsTr("恢复时自动暂停扫描")
        return ""
    }

    // ---- review hooks ----

    function reviewSelection(state) {
        if (!_reviewMode)
            return
        workspace = false
        sourcePanel.toggleAll(state === "all")
        if (state === "partial")
            sourcePanel.toggleGroup(0, true)
        else if (state === "custom")
            sourcePanel.setSelectedFilters(["png", "custom"])
    }

    function reviewDialog(kind) {
        if (!_reviewMode)
            return
        for (const dialog of [saveDialog, receiptDialog, stateSaveConfirm, stateSaveProgress, stateSaveResult, stateError])
            dialog.close()
        if (kind === "state-confirm") {
            stateSaveConfirm.open()
        } else if (kind === "state-progress") {
            stateSaveProgress.open()
        } else if (kind === "state-result") {
            stateSaveResult.title = qsTr("扫描状态保存失败")
            stateSaveResult.message = qsTr("请选择其他磁盘保存。")
            stateSaveResult.open()
        } else if (kind === "state-error") {
            stateError.message = qsTr("扫描状态文件无效或已损坏。")
            stateError.open()
        } else if (kind === "save") {
            saveDialog.open()
        } else if (kind === "receipt") {
            receiptDialog.open()
        }
    }

    // ---- lifecycle ----

    onWorkspaceChanged: {
        if (workspace)
            _enteredView()
        else
            _pausePlayback()
    }
    onVisibleChanged: {
        if (!visible)
            _pausePlayback()
        else if (workspace)
            _enteredView()
    }
    onCategoryModeChanged: {
        if (visible && workspace) {
            refreshCategories()
            categoryList.activateSelected()
        }
    }
    onViewModeChanged: reconcilePreviewSelection()
    onResultRevisionChanged: grid.scheduleThumbnails()
    onDestinationChanged: {
        if (saveDialog.visible)
            saveDialog.refreshInfo()
    }
    onSavingStateChanged: {
        saveStartedAt = savingState ? Date.now() : 0
        saveWaitSeconds = 0
    }
    onLoadingStateChanged: {
        loadStartedAt = loadingState ? Date.now() : 0
        loadWaitSeconds = 0
    }
    onStoppingChanged: {
        stopStartedAt = stopping ? Date.now() : 0
        stopWaitSeconds = 0
    }
    Component.onCompleted: reconcilePreviewSelection()
    Component.onDestruction: {
        if (_offers("setThumbnailViewport"))
            controller.setThumbnailViewport(-1, -1)
    }

    function _emptyThumbnailViewport() {
        if (_offers("setThumbnailViewport"))
            controller.setThumbnailViewport(-1, -1)
    }

    function _structureChanged() {
        resultRevision += 1
        remappingResults = false
        reconcilePreviewSelection()
    }

    Connections {
        target: page.results
        ignoreUnknownSignals: true
        function onDataChanged(topLeft, bottomRight) {
            if (!page.remappingResults && topLeft.row <= page.currentRow && page.currentRow <= bottomRight.row)
                page.refreshFile()
        }
        function onModelAboutToBeReset() {
            page.remappingResults = true
            page._emptyThumbnailViewport()
        }
        function onLayoutAboutToBeChanged() {
            page.remappingResults = true
            page._emptyThumbnailViewport()
        }
        function onRowsAboutToBeInserted() { page.remappingResults = true }
        function onRowsAboutToBeRemoved() { page.remappingResults = true }
        function onRowsInserted() { page._structureChanged() }
        function onRowsRemoved() { page._structureChanged() }
        function onLayoutChanged() { page._structureChanged() }
        function onModelReset() {
            page._structureChanged()
            if (page.results.count === 0)
                categoryList.resetSelection()
            page.categoriesDirty = true
        }
        function onCountChanged() { page.categoriesDirty = true }
        function onSelectionChanged() {
            if (saveDialog.visible)
                saveDialog.refreshInfo()
        }
    }

    Connections {
        target: page.controller
        ignoreUnknownSignals: true
        function onPreviewsAvailable() {
            if (!page.workspace)
                return
            page.resultRevision += 1
            if (page.currentRow >= 0)
                page.selectRow(page.currentRow, false)
        }
        function onBusyChanged() {
            if (page.controller.busy === true || !page.workspace)
                return
            page.resultRevision += 1
            if (page.currentRow >= 0)
                page.selectRow(page.currentRow, false)
        }
        function onRecoveryReceiptChanged() {
            const receipt = page.controller.recoveryReceipt
            if (receipt && Number(receipt.total) !== 0 && receipt.total !== undefined)
                receiptDialog.open()
        }
    }

    Timer {
        id: searchDebounce
        objectName: "recovery.searchDebounce"
        interval: 180
        onTriggered: {
            page._searchResults(search.text)
        }
    }
    Timer {
        id: categoryTimer
        interval: 250
        repeat: true
        running: page.visible && page.workspace && page.categoriesDirty
        onTriggered: page.refreshCategories()
    }
    Timer {
        interval: 1000
        repeat: true
        running: page.savingState && page.visible
        onTriggered: page.saveWaitSeconds = Math.max(0, Math.floor((Date.now() - page.saveStartedAt) / 1000))
    }
    Timer {
        interval: 1000
        repeat: true
        running: page.loadingState && page.visible
        onTriggered: page.loadWaitSeconds = Math.max(0, Math.floor((Date.now() - page.loadStartedAt) / 1000))
    }
    Timer {
        interval: 1000
        repeat: true
        running: page.stopping && page.visible
        onTriggered: page.stopWaitSeconds = Math.max(0, Math.floor((Date.now() - page.stopStartedAt) / 1000))
    }

    // ---- items ----

    PageHeading {
        objectName: "recovery.heading"
        title: page.workspace ? qsTr("扫描与恢复") : qsTr("选择扫描位置")
        subtitle: page.workspace
                  ? I18n.saved(page.controller ? page.controller.workflowModeText : "") + " · " + page.sourceName()
                  : qsTr("选择磁盘、分区或磁盘镜像")
    }

    RecoverySourcePanel {
        id: sourcePanel
        Layout.fillWidth: true
        Layout.fillHeight: true
        visible: !page.workspace
        controller: page.controller
        defaultScanMode: page._settingsScanMode()
        defaultFilters: page.settings && page.settings.fileTypeFilters !== undefined
                        ? page.settings.fileTypeFilters : []
        hasResults: !!page.results && page.results.count > 0
        onAddImage: page.addImage()
        onLoadState: stateDialog.open()
        onReturnToResults: page.workspace = true
        onScanRequested: filters => page.start(filters)
    }

    ColumnLayout {
        id: workspaceColumn
        objectName: "recovery.workspace"
        Layout.fillWidth: true
        Layout.fillHeight: true
        visible: page.workspace
        spacing: 12

        Panel {
            objectName: "recovery.statusPanel"
            Layout.fillWidth: true
            Layout.preferredHeight: 100

            RowLayout {
                anchors.fill: parent
                anchors.margins: 16
                spacing: 14

                ScanAnimation {
                    objectName: "recovery.scanAnimation"
                    Layout.preferredWidth: 36
                    Layout.preferredHeight: 36
                    visible: !page.stopping && !page.loadingState
                    running: page._flag("busy") && page._flag("canStop")
                    paused: page._flag("paused") && page._flag("canStop") && page._flag("busy")
                    complete: !page._flag("busy") && !page._flag("scanFailed") && page._progress() === 100
                }
                LoadStateAnimation {
                    objectName: "recovery.loadAnimation"
                    Layout.preferredWidth: 36
                    Layout.preferredHeight: 36
                    visible: page.loadingState && !page.stopping
                    running: visible
                }
                StopScanAnimation {
                    objectName: "recovery.stopAnimation"
                    Layout.preferredWidth: 36
                    Layout.preferredHeight: 36
                    visible: page.stopping
                    running: page.stopping
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    spacing: 8
                    RowLayout {
                        id: countsRow
                        Layout.fillWidth: true
                        // The counts stay whole; a long phase gives way and
                        // shows itself whole in its tool tip.
                        AppText {
                            id: phaseLabel
                            objectName: "recovery.phase"
                            text: page.phaseText()
                            color: Theme.text
                            font.pixelSize: 18
                            font.bold: true
                            elide: Text.ElideRight
                            Layout.minimumWidth: 0
                            Layout.preferredWidth: implicitWidth
                            // A long phase gives way before the figures do.
                            // (A fixed bound: one taken from the row's width
                            // would feed back into the row's layout.)
                            Layout.maximumWidth: 200

                            HoverHandler { id: phaseHover }
                            ToolTip.visible: phaseHover.hovered && phaseLabel.truncated
                            ToolTip.text: phaseLabel.text
                        }
                        AppText {
                            id: countsText
                            objectName: "recovery.counts"
                            Layout.fillWidth: true
                            // A row too narrow for the figures alone (a compact
                            // window) cuts them rather than pushing out.
                            Layout.minimumWidth: 0
                            elide: Text.ElideRight
                            text: I18n.saved(page._text("fileCountText")) + " · " + I18n.saved(page._text("totalSizeText"))
                            color: Theme.muted
                        }
                        AppText {
                            id: percentageLabel
                            objectName: "recovery.percentage"
                            text: page.stopping ? qsTr("停止中") : page.loadingState ? qsTr("加载中")
                                                                                  : page._progress() + "%"
                            color: Theme.primary
                        }
                    }
                    ProgressBar {
                        id: scanProgress
                        objectName: "recovery.scanProgress"
                        Layout.fillWidth: true
                        from: 0
                        to: 1
                        value: page._progress() / 100
                        indeterminate: page.loadingState || page.stopping
                                       || (page._flag("busy") && !page._flag("paused") && page._progress() === 0)
                        palette.dark: Theme.primary
                        palette.midlight: Theme.subtle
                        background: Rectangle { implicitHeight: 6; radius: 3; color: Theme.subtle }
                        contentItem: Item {
                            id: progressTrack
                            implicitWidth: 116
                            implicitHeight: 6
                            clip: true
                            Rectangle {
                                objectName: "recovery.progressFill"
                                visible: !scanProgress.indeterminate
                                height: parent.height
                                width: scanProgress.position * parent.width
                                radius: 3
                                color: Theme.primary
                            }
                            ProgressBlocks {
                                objectName: "recovery.progressBlocks"
                                anchors.fill: parent
                                visible: scanProgress.indeterminate
                                running: scanProgress.indeterminate
                            }
                        }
                    }
                    AppText {
                        id: scanStatus
                        objectName: "recovery.scanStatus"
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                        text: page.statusLine()
                        color: Theme.muted
                        font.pixelSize: 12
                        elide: Text.ElideRight
                        readonly property string toolTipText: page.stopping ? text
                                                              : I18n.saved(page._text("statusMessage"))
                        HoverHandler { id: statusHover }
                        ToolTip.visible: statusHover.hovered && toolTipText !== ""
                        ToolTip.text: toolTipText
                    }
                }

                // A disabled button receives no hover, so the hint watches a
                // wrapper around it.
                Item {
                    objectName: "recovery.saveStateHint"
                    implicitWidth: saveStateButton.implicitWidth
                    implicitHeight: saveStateButton.implicitHeight
                    readonly property bool showsHint: saveStateHover.hovered && !saveStateButton.enabled
                                                      && !page.savingState
                    HoverHandler { id: saveStateHover }
                    ToolTip.visible: showsHint
                    ToolTip.text: qsTr("发现文件后，暂停或停止扫描即可保存状态")
                    AppButton {
                        id: saveStateButton
                        objectName: "recovery.saveStateButton"
                        anchors.fill: parent
                        text: qsTr("保存扫描状态")
                        enabled: page._flag("canSaveScanState")
                        toolTip.visible: false
                        onClicked: page.requestSaveScanState()
                    }
                }
                AppButton {
                    objectName: "recovery.pauseButton"
                    text: page._flag("paused") ? qsTr("继续") : qsTr("暂停")
                    visible: page._flag("busy") && page._flag("canStop") && !page.loadingState
                    enabled: !page.savingState && !page.recovering
                    onClicked: page._flag("paused") ? page.controller.resumeScan() : page.controller.pauseScan()
                }
                AppButton {
                    objectName: "recovery.stopButton"
                    text: page.stopping && page.loadingState ? qsTr("正在取消…")
                          : page.stopping ? qsTr("正在停止…")
                          : page.loadingState ? qsTr("取消加载") : qsTr("停止扫描")
                    visible: page._flag("busy")
                    enabled: page._flag("canStop") && !page.savingState
                    onClicked: page.controller.stopScan()
                }
                AppButton {
                    objectName: "recovery.continueScan"
                    text: qsTr("继续扫描")
                    visible: page._flag("canContinueScan")
                    onClicked: page.controller.continueScan()
                }
                AppButton {
                    objectName: "recovery.chooseAgain"
                    text: qsTr("重新选择")
                    visible: !page._flag("busy")
                    onClicked: page.workspace = false
                }
            }
        }

        Panel {
            objectName: "recovery.savingPanel"
            Layout.fillWidth: true
            Layout.preferredHeight: 78
            visible: page.recovering

            RowLayout {
                anchors.fill: parent
                anchors.margins: 12
                spacing: 14
                LoadStateAnimation {
                    Layout.preferredWidth: 36
                    Layout.preferredHeight: 36
                    running: page.recovering
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    AppText {
                        objectName: "recovery.savingMessage"
                        Layout.fillWidth: true
                        elide: Text.ElideRight
                        text: page.recovering ? I18n.saved(page._text("recoveryMessage")) : ""
                        color: Theme.text
                    }
                    ProgressBar {
                        objectName: "recovery.savingProgress"
                        Layout.fillWidth: true
                        value: page._savingProgress() / 100
                        indeterminate: page.recovering && page._savingProgress() === 0
                    }
                }
                AppButton {
                    objectName: "recovery.cancelSaving"
                    readonly property bool cancelling: !!page.controller && page.controller.recoveryCancelling === true
                    text: cancelling ? qsTr("正在取消…") : qsTr("取消恢复")
                    enabled: !cancelling
                    onClicked: page.controller.cancelRecovery()
                }
            }
        }

        Panel {
            objectName: "layout.recovery.results"
            Layout.fillWidth: true
            Layout.fillHeight: true

            ColumnLayout {
                anchors.fill: parent
                spacing: 0
                RowLayout {
                    objectName: "recovery.resultToolbar"
                    Layout.fillWidth: true
                    Layout.margins: 12
                    spacing: 8
                    AppTextField {
                        id: search
                        objectName: "recovery.search"
                        Layout.fillWidth: true
                        placeholderText: qsTr("搜索文件名或路径")
                        onTextChanged: searchDebounce.restart()
                    }
                    // Models hold the untranslated texts: a model rebuilt by a
                    // language switch would replace these buttons in the middle
                    // of a layout pass, which Qt 6.4's layouts do not survive.
                    Repeater {
                        model: [{ text: QT_TR_NOOP("缩略图"), icon: "view-grid" }, { text: QT_TR_NOOP("详情"), icon: "view-list" }]
                        delegate: AppButton {
                            required property var modelData
                            required property int index
                            objectName: "recovery.viewMode." + index
                            text: qsTr(modelData.text)
                            iconName: modelData.icon
                            checked: page.viewMode === index
                            onClicked: {
                                page.viewMode = index
                                if (page.currentRow < 0 && page._visibleCount() > 0)
                                    page.selectRow(0)
                            }
                        }
                    }
                }
                Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: Theme.border }

                // The results area: category pane, results pane and side
                // preview pane, left to right.
                RecoverySplitView {
                    id: resultSplit
                    objectName: "layout.recovery.split"
                    Layout.fillWidth: true
                    Layout.fillHeight: true

                    // ---- category pane ----
                    ColumnLayout {
                        id: categoryPane
                        objectName: "layout.recovery.categoryPane"
                        SplitView.preferredWidth: 220
                        SplitView.minimumWidth: 180
                        spacing: 0

                        RowLayout {
                            Layout.fillWidth: true
                            Layout.margins: 6
                            spacing: 4
                            AppButton {
                                objectName: "recovery.categoryMode.0"
                                quiet: true
                                text: qsTr("按路径")
                                checked: page.categoryMode === 0
                                onClicked: page.categoryMode = 0
                            }
                            AppButton {
                                objectName: "recovery.categoryMode.1"
                                quiet: true
                                text: qsTr("按类型")
                                checked: page.categoryMode === 1
                                onClicked: page.categoryMode = 1
                            }
                        }
                        RecoveryCategoryList {
                            id: categoryList
                            objectName: "recovery.categories"
                            Layout.fillWidth: true
                            Layout.fillHeight: true
                            selectionModel: page.results
                            onCategoryActivated: category => page.filterByCategory(category)
                            onCategoryChecked: (category, checked) => page.checkCategory(category, checked)
                        }
                    }

                    // ---- results pane ----
                    Item {
                        id: resultsPane
                        objectName: "layout.recovery.resultsPane"
                        SplitView.fillWidth: true
                        SplitView.minimumWidth: 320

                        // A row layout misses a child that turns visible while the
                        // layout is being laid out or is hidden: the time column
                        // keeps its place in the rows and only its width follows
                        // the pane, after the layout pass that changed it.
                        property bool showsTime: false
                        onWidthChanged: Qt.callLater(updateTimeColumn)
                        Component.onCompleted: updateTimeColumn()
                        function updateTimeColumn() {
                            showsTime = width >= 480
                        }

                        ColumnLayout {
                            id: detailsView
                            anchors.fill: parent
                            spacing: 0
                            visible: page.viewMode === 1

                            RowLayout {
                                id: fileHeader
                                objectName: "recovery.fileHeader"
                                Layout.fillWidth: true
                                Layout.preferredHeight: 40
                                Layout.leftMargin: 12
                                Layout.rightMargin: 12

                                // Its state is its own: after single rows are
                                // unchecked it still shows checked, and its next
                                // click unchecks every visible row.
                                AppCheckBox {
                                    objectName: "recovery.selectAllVisible"
                                    Accessible.name: qsTr("全选列表中显示的文件")
                                    onClicked: {
                                        if (page.results && typeof page.results.setVisibleChecked === "function")
                                            page.results.setVisibleChecked(checked)
                                    }
                                }
                                Repeater {
                                    model: [{ text: QT_TR_NOOP("文件名"), field: "name", width: 190 },
                                            { text: QT_TR_NOOP("大小"), field: "size", width: 80 },
                                            { text: QT_TR_NOOP("类型"), field: "type", width: 65 },
                                            { text: QT_TR_NOOP("修改时间"), field: "time", width: 115 }]
                                    // Each column keeps its place in the row; a hidden one
                                    // only gives up its width.
                                    delegate: Item {
                                        id: sortColumn
                                        required property var modelData
                                        required property int index
                                        readonly property bool shown: modelData.field !== "time" || resultsPane.showsTime
                                        implicitHeight: sortButton.implicitHeight
                                        Layout.fillWidth: index === 0
                                        Layout.preferredWidth: shown ? modelData.width : 0
                                        Layout.maximumWidth: !shown ? 0 : index === 0 ? Number.POSITIVE_INFINITY
                                                                                      : modelData.width
                                        AppButton {
                                            id: sortButton
                                            objectName: "recovery.sort." + sortColumn.modelData.field
                                            anchors.fill: parent
                                            visible: sortColumn.shown
                                            quiet: true
                                            text: qsTr(sortColumn.modelData.text)
                                            textAlignment: Text.AlignLeft
                                            implicitWidth: sortColumn.modelData.width
                                            onClicked: page.sortResults(sortColumn.modelData.field)
                                        }
                                    }
                                }
                            }

                            ListView {
                                id: fileList
                                objectName: "recovery.fileList"
                                Layout.fillWidth: true
                                Layout.fillHeight: true
                                clip: true
                                reuseItems: true
                                model: visible ? page.results : null
                                ScrollBar.vertical: ScrollBar {}

                                delegate: Rectangle {
                                    id: fileRow
                                    required property int index
                                    required property var model

                                    objectName: "recovery.fileRow." + index
                                    width: ListView.view.width
                                    height: 44
                                    color: page.currentRow === index ? Theme.subtle
                                                                     : index % 2 === 1 ? Theme.alternate : Theme.surface

                                    MouseArea {
                                        anchors.fill: parent
                                        onClicked: page.selectSource(page._sourceIndexOf(fileRow.model), false)
                                    }
                                    RowLayout {
                                        anchors.fill: parent
                                        anchors.leftMargin: 12
                                        anchors.rightMargin: 12
                                        spacing: 10

                                        AppCheckBox {
                                            objectName: "recovery.fileCheck"
                                            Accessible.name: qsTr("选择 %1").arg(page._field(fileRow.model.name))
                                            checked: fileRow.model.checked === true
                                            nextCheckState: function () {
                                                return page.checkResult(fileRow.index, checkState !== Qt.Checked)
                                            }
                                        }
                                        UiIcon {
                                            Layout.preferredWidth: 19
                                            Layout.preferredHeight: 21
                                            name: page.fileIcon(fileRow.model.type)
                                        }
                                        AppText {
                                            objectName: "recovery.fileName"
                                            Layout.fillWidth: true
                                            Layout.minimumWidth: 0
                                            text: page._field(fileRow.model.name)
                                            color: Theme.text
                                            font.pixelSize: 12
                                            elide: Text.ElideMiddle
                                        }
                                        AppText {
                                            Layout.preferredWidth: 80
                                            text: page._field(fileRow.model.sizeText)
                                            color: Theme.text
                                            font.pixelSize: 12
                                        }
                                        AppText {
                                            Layout.preferredWidth: 65
                                            text: page._field(fileRow.model.type)
                                            color: Theme.muted
                                            font.pixelSize: 12
                                            elide: Text.ElideRight
                                        }
                                        Item {
                                            Layout.preferredWidth: resultsPane.showsTime ? 115 : 0
                                            Layout.maximumWidth: resultsPane.showsTime ? 115 : 0
                                            implicitHeight: timeText.implicitHeight
                                            AppText {
                                                id: timeText
                                                objectName: "recovery.fileTime"
                                                width: parent.width
                                                anchors.verticalCenter: parent.verticalCenter
                                                visible: resultsPane.showsTime
                                                text: page._field(fileRow.model.modifiedTime) || "—"
                                                color: Theme.muted
                                                font.pixelSize: 11
                                                elide: Text.ElideRight
                                            }
                                        }
                                    }
                                }
                            }
                        }

                        GridView {
                            id: grid
                            objectName: "recovery.fileGrid"
                            anchors.fill: parent
                            anchors.margins: 12
                            visible: page.viewMode === 0
                            clip: true
                            reuseItems: true
                            cacheBuffer: 0
                            model: visible ? page.results : null
                            readonly property int columns: Math.max(2, Math.floor(width / 175))
                            readonly property int cardHeight: 154
                            cellWidth: width / columns
                            cellHeight: 164
                            ScrollBar.vertical: ScrollBar {}

                            function scheduleThumbnails() {
                                if (!viewportUpdate.running)
                                    viewportUpdate.start()
                            }

                            // Asks for pictures of the whole card lines on screen,
                            // leaving out a top line of which only the gap shows,
                            // at the size the pictures are drawn in device pixels.
                            function updateThumbnails() {
                                if (!page._offers("setThumbnailViewport"))
                                    return
                                if (!visible || !page.workspace || page.remappingResults || count <= 0 || height <= 0) {
                                    page.controller.setThumbnailViewport(-1, -1)
                                    return
                                }
                                const top = Math.max(0, contentY - originY)
                                let firstLine = Math.floor(top / cellHeight)
                                if (top - firstLine * cellHeight >= cardHeight)
                                    firstLine += 1
                                const lastLine = Math.ceil((top + height) / cellHeight) - 1
                                const firstRow = firstLine * columns
                                const lastRow = Math.min(count - 1, (lastLine + 1) * columns - 1)
                                page.controller.setThumbnailViewport(firstRow, lastRow, pictureEdge(Screen.devicePixelRatio))
                            }

                            // The larger side of a card's picture area in device pixels.
                            function pictureEdge(pixelRatio) {
                                return Math.ceil(Math.max(cellWidth - 34, 94) * pixelRatio)
                            }

                            onContentYChanged: scheduleThumbnails()
                            onOriginYChanged: scheduleThumbnails()
                            onWidthChanged: scheduleThumbnails()
                            onHeightChanged: scheduleThumbnails()
                            onCountChanged: scheduleThumbnails()
                            onVisibleChanged: {
                                if (visible) {
                                    scheduleThumbnails()
                                } else {
                                    viewportUpdate.stop()
                                    page._emptyThumbnailViewport()
                                }
                            }
                            Component.onCompleted: scheduleThumbnails()

                            delegate: Panel {
                                id: card
                                required property int index
                                property int dataRevision: 0
                                property bool pooled: false
                                readonly property bool inViewport: !pooled && grid.visible
                                                                   && y < grid.contentY + grid.height
                                                                   && y + height > grid.contentY
                                // The whole row at once, so a card never shows
                                // fields of two files.
                                readonly property var fileData: {
                                    page.resultRevision
                                    dataRevision
                                    return index >= 0 && index < page._visibleCount() ? page._fileAt(index) : ({})
                                }
                                readonly property bool media: page.mediaFile(fileData.type)
                                readonly property string previewState: page._field(fileData.previewState)
                                readonly property string previewSource: page._field(fileData.previewSource)

                                objectName: "recovery.fileCard." + index
                                width: grid.cellWidth - 10
                                height: grid.cardHeight
                                color: page.currentRow === index ? Theme.subtle : Theme.surface

                                GridView.onPooled: pooled = true
                                GridView.onReused: {
                                    pooled = false
                                    ++dataRevision
                                }
                                Connections {
                                    target: page.results
                                    ignoreUnknownSignals: true
                                    function onDataChanged(topLeft, bottomRight) {
                                        if (topLeft.row <= card.index && card.index <= bottomRight.row)
                                            ++card.dataRevision
                                    }
                                }

                                Image {
                                    objectName: "recovery.cardImage"
                                    x: 12
                                    y: 12
                                    width: card.width - 24
                                    height: 94
                                    fillMode: Image.PreserveAspectFit
                                    asynchronous: true
                                    cache: false
                                    // Qt 6.4 drops the old picture as soon as the
                                    // source changes, which is what is wanted here.
                                    sourceSize: Qt.size(Math.ceil(width * Screen.devicePixelRatio),
                                                        Math.ceil(height * Screen.devicePixelRatio))
                                    source: card.inViewport && (card.previewState === "ready" || card.media)
                                            ? card.previewSource : ""
                                }
                                UiIcon {
                                    objectName: "recovery.cardIcon"
                                    x: (card.width - width) / 2
                                    y: 30
                                    width: 48
                                    height: 56
                                    visible: !(card.previewState === "ready" || (card.media && card.previewSource !== ""))
                                    name: page.fileIcon(card.fileData.type)
                                }
                                AppText {
                                    objectName: "recovery.cardName"
                                    x: 10
                                    y: 114
                                    width: card.width - 20
                                    text: page._field(card.fileData.name)
                                    color: Theme.text
                                    font.pixelSize: 12
                                    elide: Text.ElideMiddle
                                }
                                AppText {
                                    objectName: "recovery.cardSize"
                                    x: 10
                                    y: 134
                                    text: page._field(card.fileData.sizeText)
                                    color: Theme.muted
                                    font.pixelSize: 11
                                }
                                MouseArea {
                                    anchors.fill: parent
                                    onClicked: page.selectSource(page._sourceIndexOf(card.fileData), false)
                                }
                                AppCheckBox {
                                    objectName: "recovery.cardCheck"
                                    Accessible.name: qsTr("选择 %1").arg(page._field(card.fileData.name))
                                    x: 6
                                    y: 4
                                    checked: card.fileData.checked === true
                                    nextCheckState: function () {
                                        return page.checkResult(card.index, checkState !== Qt.Checked)
                                    }
                                }
                                AppButton {
                                    objectName: "recovery.playThumbnail." + card.index
                                    x: (card.width - width) / 2
                                    y: 38
                                    width: 42
                                    height: 38
                                    implicitWidth: 42
                                    iconName: "play"
                                    visible: card.media
                                    Accessible.name: qsTr("播放 %1").arg(page._field(card.fileData.name))
                                    onClicked: page.selectSource(page._sourceIndexOf(card.fileData), true)
                                }
                            }
                        }

                        Timer {
                            id: viewportUpdate
                            objectName: "recovery.viewportUpdate"
                            interval: 16
                            onTriggered: grid.updateThumbnails()
                        }

                        AppText {
                            objectName: "recovery.emptyResults"
                            anchors.centerIn: parent
                            width: Math.min(implicitWidth, parent.width - 24)
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.Wrap
                            visible: page._visibleCount() === 0
                            text: page.emptyResultsText()
                            color: Theme.muted
                            font.pixelSize: 13
                        }
                    }

                    // ---- side preview pane ----
                    // The outer bar keeps a lane of its own beside the
                    // content, so it never covers a document's inner bar.
                    Item {
                        id: sidePane
                        objectName: "layout.recovery.previewPane"
                        SplitView.preferredWidth: 246
                        SplitView.minimumWidth: 220
                        clip: true

                        ScrollView {
                            id: sidePreviewScroll
                            objectName: "recovery.sidePreviewScroll"
                            anchors.fill: parent
                            anchors.margins: 14
                            clip: true
                            rightPadding: 14
                            contentWidth: availableWidth

                            ScrollBar.vertical: ScrollBar {
                                objectName: "recovery.sidePreviewScrollBar"
                                parent: sidePreviewScroll
                                x: sidePreviewScroll.width - width
                                y: sidePreviewScroll.topPadding
                                height: sidePreviewScroll.availableHeight
                                width: 14
                                interactive: true
                                policy: ScrollBar.AsNeeded
                                // Hidden, hit area included, while the preview fits.
                                visible: size < 1
                            }

                            FilePreview {
                                objectName: "recovery.sidePreview"
                                width: sidePreviewScroll.availableWidth
                                viewportHeight: sidePreviewScroll.availableHeight
                                file: page.currentFile
                                session: page.previewSession
                                active: page.visible && page.workspace
                            }
                        }
                    }
                }

                // ---- selection bar ----
                ColumnLayout {
                    id: selectionBar
                    objectName: "recovery.selectionBar"
                    Layout.fillWidth: true
                    spacing: 0

                    Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: Theme.border }

                    RowLayout {
                        id: selectionRow
                        Layout.fillWidth: true
                        Layout.margins: 12
                        spacing: 14

                        // Its own state: it does not follow the model's checks.
                        AppCheckBox {
                            id: selectAllBox
                            objectName: "recovery.selectAll"
                            text: qsTr("全选当前结果")
                            onClicked: {
                                if (page.results)
                                    page.results.setVisibleChecked(checked)
                            }
                        }
                        // The count and size stay whole; the hint gives way
                        // and shows itself whole in its tool tip.
                        AppText {
                            objectName: "recovery.selectionSummary"
                            // Whole while the page holds it beside the check box
                            // and the button; a compact window cuts it rather
                            // than pushing the button out.
                            Layout.minimumWidth: Math.min(implicitWidth, Math.max(0, page.width - 600))
                            elide: Text.ElideRight
                            color: Theme.muted
                            font.pixelSize: 14
                            text: qsTr("已选 %n 个文件 · 共 %1", "", page.checkedCount()).arg(page.checkedSizeText())
                        }
                        AppText {
                            id: selectionHint
                            objectName: "recovery.selectionHint"
                            Layout.fillWidth: true
                            Layout.minimumWidth: 0
                            elide: Text.ElideRight
                            color: Theme.muted
                            font.pixelSize: 12
                            text: page.selectionHint()

                            HoverHandler { id: hintHover }
                            ToolTip.visible: hintHover.hovered && selectionHint.truncated
                            ToolTip.text: selectionHint.text
                        }
                        AppButton {
                            id: recoverButton
                            objectName: "recovery.recoverSelected"
                            text: qsTr("恢复选中文件")
                            primary: true
                            enabled: page._flag("canRecover") && page.checkedCount() > 0
                            onClicked: saveDialog.open()
                        }
                    }
                }
            }
        }
    }

    // ---- saving found files and scan states ----

    // The bottom strip of a dialog whose buttons sit outside its content:
    // 60 px high, the buttons at its top right, 24 px from the edge.
    component DialogFooter: Item {
        default property alias buttons: footerRow.data
        implicitHeight: 60
        Row {
            id: footerRow
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.rightMargin: 24
            spacing: 10
        }
    }

    AppFileDialog {
        id: folderDialog
        objectName: "recovery.folderDialog"
        fileMode: AppFileDialog.Folder
        title: qsTr("请选择其他磁盘上的保存目录")
        onAccepted: page.destination = selectedFolder.toString()
    }

    AppDialog {
        id: saveDialog
        objectName: "recovery.saveDialog"
        parent: Overlay.overlay
        title: qsTr("恢复文件到其他磁盘")

        property var saveInfo: ({})
        property string recoveryError: ""

        readonly property int checkedCount: page.results && Number.isInteger(page.results.checkedCount)
                                            ? page.results.checkedCount : 0
        readonly property string checkedSizeText: page.results && page.results.checkedSizeText !== undefined
                                                  ? String(page.results.checkedSizeText) : "0 B"
        // A start refusal hides the folder's own error until the next refresh.
        readonly property string errorText: I18n.saved(recoveryError) || I18n.saved(saveInfo.error)
        readonly property bool canStart: page.destination !== "" && checkedCount > 0
                                         && page._flag("canRecover") && !saveInfo.error

        function refreshInfo() {
            recoveryError = ""
            saveInfo = page._offers("recoverySaveInfo") ? page.controller.recoverySaveInfo(page.destination) || ({})
                                                        : ({})
        }

        // The controller decides at once whether a save starts; a refusal
        // keeps the dialog open with the controller's reason.
        function startRecovery() {
            refreshInfo()
            if (saveInfo.error)
                return
            page.controller.recoverCheckedFiles(page.destination)
            if (page.controller.recovering === true)
                close()
            else
                recoveryError = page._text("statusMessage")
        }

        function freeSpaceText() {
            if (page.destination === "")
                return qsTr("选择目录后显示目标磁盘可用空间。")
            if (saveInfo.spaceKnown === true)
                return qsTr("目标磁盘可用空间：%1").arg(saveInfo.availableText || "")
            return qsTr("暂时无法获取目标磁盘可用空间，请确认空间充足。")
        }

        onAboutToShow: refreshInfo()

        contentItem: ColumnLayout {
            spacing: 14

            AppText {
                objectName: "recovery.saveSelection"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: qsTr("本次恢复：%n 个已勾选文件，共 %1", "", saveDialog.checkedCount).arg(saveDialog.checkedSizeText)
                color: Theme.text
                font.pixelSize: 16
                font.bold: true
            }
            AppText {
                objectName: "recovery.saveRequiredSpace"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: qsTr("至少需要空间：%1。请额外预留文件系统占用空间。").arg(saveDialog.checkedSizeText)
                color: Theme.muted
            }
            AppText {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: qsTr("保存位置（请选择其他磁盘，避免覆盖源数据）")
                color: Theme.text
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                AppTextField {
                    objectName: "recovery.saveDirectory"
                    Layout.fillWidth: true
                    readOnly: true
                    text: saveDialog.saveInfo.directory ? String(saveDialog.saveInfo.directory) : page.destination
                    placeholderText: qsTr("请选择保存目录")
                }
                AppButton {
                    objectName: "recovery.chooseSaveDirectory"
                    text: qsTr("选择目录")
                    onClicked: folderDialog.open()
                }
            }
            AppText {
                objectName: "recovery.saveAvailableSpace"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: saveDialog.freeSpaceText()
                color: saveDialog.saveInfo.insufficient === true ? Theme.warning : Theme.muted
            }
            AppText {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: qsTr("统计包含全部勾选文件（含筛选后隐藏的文件）。重名文件自动添加序号；实际恢复大小取决于成功恢复的内容。")
                color: Theme.muted
            }
            AppText {
                objectName: "recovery.saveScanHint"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                visible: page._flag("busy") && !page.recovering
                text: page._flag("paused") ? qsTr("恢复期间保持暂停，完成后仍由您手动继续扫描。")
                                           : qsTr("开始恢复时会自动暂停扫描，保存结束后自动继续；取消本窗口不会暂停扫描。")
                color: Theme.muted
            }
            AppText {
                objectName: "recovery.saveError"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                visible: text !== ""
                text: saveDialog.errorText
                color: Theme.warning
            }
            // Positioners, not layouts: a row layout can keep a button's old
            // width after its text changed while the dialog was closed.
            Item {
                Layout.fillWidth: true
                implicitHeight: saveButtons.implicitHeight
                Row {
                    id: saveButtons
                    anchors.right: parent.right
                    spacing: 10
                    AppButton {
                        objectName: "recovery.saveCancel"
                        text: qsTr("取消")
                        onClicked: saveDialog.close()
                    }
                    AppButton {
                        objectName: "recovery.saveStart"
                        primary: true
                        text: qsTr("开始恢复")
                        enabled: saveDialog.canStart
                        onClicked: saveDialog.startRecovery()
                    }
                }
            }
        }
    }

    AppDialog {
        id: receiptDialog
        parent: Overlay.overlay
        title: qsTr("恢复结果")

        readonly property var receipt: page.controller && page.controller.recoveryReceipt
                                       ? page.controller.recoveryReceipt : ({})

        property string openProblem: ""

        // Opens the receipt's own folder, and only while it is a directory.
        // Where no file manager takes it, the user is given the path instead.
        function openFolder() {
            const directory = receipt.directory ? String(receipt.directory) : ""
            const url = LocalFolder.url(directory)
            openProblem = url !== "" && Qt.openUrlExternally(url)
                          ? "" : qsTr("无法打开文件夹，请在文件管理器中打开：%1").arg(directory)
        }

        onAboutToShow: openProblem = ""

        contentItem: ColumnLayout {
            spacing: 18

            AppText {
                objectName: "recovery.receiptMessage"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: I18n.saved(receiptDialog.receipt.message)
                color: Theme.text
                font.pixelSize: 18
            }
            AppText {
                objectName: "recovery.receiptDirectory"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: qsTr("保存位置：%1").arg(receiptDialog.receipt.directory ? String(receiptDialog.receipt.directory) : "")
                color: Theme.muted
            }
            ListView {
                id: receiptList
                objectName: "recovery.receiptList"
                Layout.fillWidth: true
                Layout.preferredHeight: 220
                clip: true
                model: Array.isArray(receiptDialog.receipt.items) ? receiptDialog.receipt.items : []
                ScrollBar.vertical: ScrollBar {}
                delegate: Item {
                    id: receiptRow
                    required property var modelData
                    readonly property bool saved: modelData.ok === true
                    width: ListView.view.width
                    height: 58
                    RowLayout {
                        anchors.fill: parent
                        spacing: 12
                        UiIcon {
                            objectName: "recovery.receiptIcon"
                            name: receiptRow.saved ? "success" : "error"
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            Layout.minimumWidth: 0
                            spacing: 2
                            AppText {
                                Layout.fillWidth: true
                                elide: Text.ElideMiddle
                                text: receiptRow.modelData.name ? String(receiptRow.modelData.name) : ""
                                color: Theme.text
                            }
                            AppText {
                                objectName: "recovery.receiptOutcome"
                                Layout.fillWidth: true
                                elide: Text.ElideMiddle
                                text: receiptRow.saved
                                      ? (receiptRow.modelData.path ? String(receiptRow.modelData.path) : "")
                                      : I18n.saved(receiptRow.modelData.message)
                                color: receiptRow.saved ? Theme.muted : Theme.warning
                                font.pixelSize: 12
                            }
                        }
                    }
                }
            }
            AppText {
                objectName: "recovery.openFolderProblem"
                Layout.fillWidth: true
                visible: text !== ""
                wrapMode: Text.WrapAnywhere
                text: receiptDialog.openProblem
                color: Theme.warning
            }
            Item {
                Layout.fillWidth: true
                implicitHeight: receiptButtons.implicitHeight
                Row {
                    id: receiptButtons
                    anchors.right: parent.right
                    spacing: 10
                    AppButton {
                        objectName: "recovery.openSaveFolder"
                        text: qsTr("打开保存目录")
                        onClicked: receiptDialog.openFolder()
                    }
                    AppButton {
                        objectName: "recovery.receiptClose"
                        primary: true
                        text: qsTr("返回结果")
                        onClicked: receiptDialog.close()
                    }
                }
            }
        }
    }

    AppFileDialog {
        id: stateSaveDialog
        objectName: "recovery.stateSaveFileDialog"
        title: qsTr("保存扫描状态（请选择其他磁盘）")
        fileMode: AppFileDialog.SaveFile
        nameFilters: [qsTr("Vemtra 扫描状态 (*.vemscan)")]
        onAccepted: {
            if (page.controller)
                page.controller.saveScanState(selectedFile)
        }
    }

    AppDialog {
        id: stateSaveConfirm
        objectName: "recovery.stateSaveConfirm"
        parent: Overlay.overlay
        title: qsTr("保存扫描状态")

        contentItem: AppText {
            wrapMode: Text.Wrap
            text: qsTr("先选择保存位置并检查是否可用，通过后才结束当前扫描、整理并保存结果。位置不可用或取消选择时，扫描会保持暂停。保存后可继续扫描。")
            color: Theme.text
        }
        footer: DialogFooter {
            AppButton {
                objectName: "recovery.stateSaveConfirmCancel"
                text: qsTr("取消")
                onClicked: stateSaveConfirm.close()
            }
            AppButton {
                objectName: "recovery.stateSaveChooseLocation"
                primary: true
                text: qsTr("选择保存位置")
                onClicked: {
                    stateSaveConfirm.close()
                    stateSaveDialog.open()
                }
            }
        }
    }

    // Writing a scan state is atomic: nothing in this dialog can end it, and
    // it closes only when the controller has finished.
    AppDialog {
        id: stateSaveProgress
        objectName: "recovery.stateSaveProgress"
        parent: Overlay.overlay
        visible: page.savingState
        closePolicy: Popup.NoAutoClose

        header: Item {
            implicitHeight: 66
            AppText {
                x: 24
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("正在保存扫描状态")
                color: Theme.text
                font.pixelSize: 22
                font.bold: true
            }
        }
        contentItem: RowLayout {
            spacing: 18
            LoadStateAnimation {
                objectName: "recovery.saveStateAnimation"
                Layout.preferredWidth: 48
                Layout.preferredHeight: 48
                running: page.savingState
            }
            AppText {
                objectName: "recovery.stateSaveMessage"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: qsTr("%1\n已用时 %2 秒").arg(I18n.saved(page._text("stateSaveMessage")) || qsTr("正在准备保存…"))
                                           .arg(page.saveWaitSeconds)
                color: Theme.text
            }
        }
    }

    AppDialog {
        id: stateSaveResult
        objectName: "recovery.stateSaveResult"
        parent: Overlay.overlay

        property string message: ""
        property bool succeeded: false

        contentItem: AppText {
            objectName: "recovery.stateSaveResultMessage"
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: I18n.saved(stateSaveResult.message)
            color: Theme.text
        }
        footer: DialogFooter {
            AppButton {
                objectName: "recovery.stateSaveResultClose"
                visible: !stateSaveResult.succeeded
                text: qsTr("关闭")
                onClicked: stateSaveResult.close()
            }
            AppButton {
                objectName: "recovery.stateSaveResultConfirm"
                primary: true
                text: stateSaveResult.succeeded ? qsTr("知道了") : qsTr("重新选择位置")
                onClicked: {
                    stateSaveResult.close()
                    if (!stateSaveResult.succeeded)
                        stateSaveDialog.open()
                }
            }
        }
    }

    AppFileDialog {
        id: stateDialog
        objectName: "recovery.stateLoadFileDialog"
        title: qsTr("加载扫描状态")
        nameFilters: [qsTr("Vemtra 扫描状态 (*.vemscan)"), qsTr("所有文件 (*)")]
        onAccepted: {
            page.workspace = true
            if (page.controller)
                page.controller.startSavedStateScan(selectedFile, [])
        }
    }

    AppDialog {
        id: stateError
        objectName: "recovery.stateError"
        parent: Overlay.overlay
        title: qsTr("扫描状态加载未完成")
        width: Math.min(580, parent ? parent.width - 40 : 580)

        property string message: ""

        contentItem: AppText {
            objectName: "recovery.stateErrorMessage"
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: I18n.saved(stateError.message)
            color: Theme.text
        }
        footer: DialogFooter {
            AppButton {
                objectName: "recovery.stateErrorConfirm"
                primary: true
                text: qsTr("知道了")
                onClicked: stateError.close()
            }
        }
    }

    // A controller without these signals (a stand-in) is accepted as it is.
    Connections {
        target: page.controller
        ignoreUnknownSignals: true
        function onScanStateSaved(ok, message) {
            stateSaveResult.succeeded = ok === true
            stateSaveResult.title = ok === true ? qsTr("扫描状态已保存") : qsTr("扫描状态保存失败")
            stateSaveResult.message = message
            stateSaveResult.open()
        }
        function onScanStateLoadFailed(message) {
            stateError.message = message
            stateError.open()
        }
    }
}
