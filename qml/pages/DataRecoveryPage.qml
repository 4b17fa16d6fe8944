import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrevo

// The data-recovery page: the source face before a scan, the scan workspace
// during and after it. The page composes its panels and keeps what they
// share: the settings, the view and category modes, and the save folder.
ColumnLayout {
    id: page

    property var settings: ({})
    property bool workspace: false
    property int viewMode: 1
    property int categoryMode: 1
    property string destination: settings && settings.recoverySavePath !== undefined
                                 && settings.recoverySavePath !== null ? String(settings.recoverySavePath) : ""
    property var controller: typeof clientController !== "undefined" ? clientController : null

    // The selected file is the results pane's; the preview and the review
    // walk-through read it here.
    property alias currentRow: resultsPane.currentRow
    property alias currentSourceIndex: resultsPane.currentSourceIndex
    readonly property alias currentFile: resultsPane.currentFile
    readonly property alias remappingResults: resultsPane.remappingResults
    property alias resultRevision: resultsPane.resultRevision

    readonly property var results: controller ? controller.resultModel || null : null
    readonly property var previewSession: controller && controller.previewSession ? controller.previewSession : null
    property bool categoriesDirty: true

    // The panels the tests reach without a window.
    readonly property var _seams: ({ categoryList: categoryList, grid: resultsPane.grid, saveDialog: saveDialogs.saveDialog,
                                     receiptDialog: saveDialogs.receiptDialog,
                                     stateSaveConfirm: saveDialogs.stateSaveConfirm,
                                     stateSaveDialog: saveDialogs.stateSaveDialog, stateDialog: saveDialogs.stateDialog })
    readonly property bool _reviewMode: typeof uiReviewMode !== "undefined" && uiReviewMode === true

    signal addImage()
    signal elevationRequested()

    objectName: "recovery.page"
    spacing: 12

    function selectRow(row, autoplay) {
        resultsPane.selectRow(row, autoplay)
    }

    function refreshFile() {
        resultsPane.refreshFile()
    }

    // ---- categories, scans ----

    function refreshCategories() {
        if (!visible || !workspace || !results)
            return
        const lookup = categoryMode === 0 ? "directoryCategories" : "fileTypeCategories"
        categoryList.updateCategories(results[lookup](), String(categoryMode))
        categoriesDirty = false
    }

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
        if (results)
            results.setFilter(filter[0], filter[1])
    }

    function checkCategory(category, checked) {
        const call = categoryCheckCall(category)
        if (results)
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
        if (results)
            results.setSearchText(text)
    }

    function requestSaveScanState() {
        saveDialogs.requestSaveScanState()
    }

    function sourceName() {
        if (!controller)
            return ""
        if (controller.resultSourceName)
            return String(controller.resultSourceName)
        if (controller.scanMode === ScanMode.SavedStateRecovery)
            return qsTr("从状态文件识别原始源")
        const devices = controller.devices || []
        const index = controller.selectedDeviceIndex
        const row = index >= 0 && index < devices.length ? devices[index] : null
        return row && row.displayName ? String(row.displayName) : ""
    }

    function _pausePlayback() {
        if (previewSession)
            previewSession.pause()
    }

    function _enteredView() {
        refreshCategories()
        resultsPane.reconcilePreviewSelection()
    }

    function _settingsScanMode() {
        const value = settings ? Number(settings.defaultScanMode) : NaN
        return Number.isInteger(value) ? value : ScanMode.DeepScan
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
        saveDialogs.review(kind)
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

    Connections {
        target: page.results
        function onModelReset() {
            if (page.results.count === 0)
                categoryList.resetSelection()
            page.categoriesDirty = true
        }
        function onCountChanged() { page.categoriesDirty = true }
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
        onLoadState: saveDialogs.stateDialog.open()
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

        RecoveryStatusPanel {
            id: statusPanels
            Layout.fillWidth: true
            Layout.preferredHeight: statusPanels.neededHeight
            Layout.minimumHeight: statusPanels.neededHeight
            controller: page.controller
            onSaveStateRequested: page.requestSaveScanState()
            onChooseAgainRequested: page.workspace = false
        }

        Panel {
            objectName: "layout.recovery.results"
            Layout.fillWidth: true
            Layout.fillHeight: true

            ColumnLayout {
                anchors.fill: parent
                spacing: 0
                // Anchors, not layout cells: the search field gives the view
                // buttons the width their texts take at once, also after a
                // language switch while the workspace was hidden, which Qt
                // 6.4's row layouts can miss.
                Item {
                    objectName: "recovery.resultToolbar"
                    Layout.fillWidth: true
                    Layout.margins: 12
                    implicitHeight: Math.max(search.implicitHeight, viewModes.implicitHeight)
                    AppTextField {
                        id: search
                        objectName: "recovery.search"
                        anchors.left: parent.left
                        anchors.right: viewModes.left
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        placeholderText: qsTr("搜索文件名或路径")
                        onTextChanged: searchDebounce.restart()
                    }
                    Row {
                        id: viewModes
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 8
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
                                    if (page.currentRow < 0 && resultsPane.visibleCount() > 0)
                                        page.selectRow(0)
                                }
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
                    RecoveryResultsPane {
                        id: resultsPane
                        SplitView.fillWidth: true
                        SplitView.minimumWidth: 320
                        controller: page.controller
                        viewMode: page.viewMode
                        active: page.workspace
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
                                // Shown whenever the preview runs past the pane, so a
                                // line cut at the bottom reads as more below.
                                policy: size < 1 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
                                // Hidden, hit area included, while the preview fits.
                                visible: size < 1
                            }

                            FilePreview {
                                objectName: "recovery.sidePreview"
                                width: sidePreviewScroll.availableWidth
                                viewportHeight: sidePreviewScroll.availableHeight
                                file: resultsPane.currentFile
                                session: page.previewSession
                                active: page.visible && page.workspace
                            }
                        }
                    }
                }

                RecoverySelectionBar {
                    Layout.fillWidth: true
                    controller: page.controller
                    onRecoverRequested: saveDialogs.saveDialog.open()
                }
            }
        }
    }

    RecoverySaveDialogs {
        id: saveDialogs
        controller: page.controller
        destination: page.destination
        reviewMode: page._reviewMode
        active: page.visible
        onDestinationChosen: url => page.destination = url
        onStateLoadStarted: page.workspace = true
    }
}
