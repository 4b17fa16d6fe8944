import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrevo

// The system-cleanup page: eight mode tabs, the summary of the current mode,
// its progress, the mode's region and the action bar. All work is the
// controller's; the page keeps only its view state (filters, which view is
// in front, what the confirmation will do) and asks before anything is
// removed, uninstalled or moved. Every binding also holds for a stand-in
// object without the result models (the review fixtures): the rows then come
// from `resultItems`.
Item {
    id: page
    objectName: "cleanup.page"

    property var settings: ({})
    property var controller: typeof cleanupController !== "undefined" ? cleanupController : null
    readonly property int mode: controller && Number.isInteger(controller.selectedMode) ? controller.selectedMode : 0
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
    readonly property int resultCount: cleanModel ? cleanModel.totalCount : fallbackRows.length
    readonly property bool showPolicies: mode < 4 && (policyTab || (!busy && progress === 0 && resultCount === 0))
    readonly property int selectableCount: cleanModel ? cleanModel.selectableCount
                                                      : fallbackRows.filter(row => row && row.selectable).length
    readonly property int selectedCount: cleanModel
        ? cleanModel.selectedCount : fallbackRows.filter(row => row && row.checked && row.selectable).length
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
    readonly property bool cleaningSelection: mode < 4 && !receipt && !showPolicies

    // Rows without a result model, each with its index in `resultItems`; the
    // real controller's list is never read while its model serves the table.
    readonly property var fallbackRows: cleanModel || !controller ? [] : _list(controller.resultItems)
    readonly property var fallbackShown: {
        const shown = []
        for (let i = 0; i < fallbackRows.length; ++i) {
            const row = Object.assign({}, fallbackRows[i] || {}, { sourceRow: i })
            if (category === "" || category === (receipt ? _statusKey(row) : String(row.category || "")))
                shown.push(row)
        }
        return shown
    }
    readonly property var statusGroups: [
        { title: qsTr("成功"), category: "success" },
        { title: qsTr("失败"), category: "failed" },
        { title: qsTr("跳过"), category: "skipped" }
    ]
    readonly property var categoryRows: receipt ? statusGroups
                                                : controller ? _list(controller.categoryItems) : []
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

    function _statusKey(row) {
        return row.skipped === true ? "skipped" : row.ok === true ? "success" : "failed"
    }

    function _has(name) {
        return !!controller && typeof controller[name] === "function"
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
        if ("includeAggressive" in controller)
            controller.includeAggressive = !!settings && settings.includeAggressive === true
        if ("includeSystemCritical" in controller)
            controller.includeSystemCritical = !!settings && settings.includeSystemCritical === true
        category = ""
        directory = ""
        policyTab = mode < 4
        if (_has("analyze"))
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
            if (_has("selectedCleanDetails")) {
                confirmationPaths = String(controller.selectedCleanDetails() || "")
            } else {
                const rows = controller ? _list(controller.resultItems) : []
                confirmationPaths = rows.filter(row => row && row.checked && row.selectable)
                    .map(row => [I18n.saved(row.title), " · ", I18n.saved(row.action), " · ", I18n.saved(row.risk),
                                 "\n", row.path].join(""))
                    .join("\n\n")
            }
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
            analysisDialog.details = _has("analysisDetails") ? String(controller.analysisDetails() || "") : ""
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
        if (index === 6 && _list(controller.installedApps).length === 0 && _has("refreshApps"))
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
        ignoreUnknownSignals: true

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

    // One row of the group column: a folder, a category or a receipt status.
    component GroupRow: ItemDelegate {
        id: groupRow
        property string key
        property string title
        // "N 项 · size": the folder model makes it; the other views from their group.
        // The label holds it, so that a batch renews one script text per row.
        property alias detailText: detailLabel.text

        objectName: "cleanup.groupRow"
        width: ListView.view ? ListView.view.width : 0
        height: page.receipt ? 42 : 64
        highlighted: key === page.activeFilter
        hoverEnabled: true
        padding: 0
        leftPadding: 12
        rightPadding: 12
        background: Rectangle {
            color: groupRow.highlighted ? Theme.subtle : groupRow.hovered ? Theme.hover : Theme.surface
        }
        contentItem: Item {
            implicitHeight: groupText.implicitHeight
            ColumnLayout {
                id: groupText
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                AppText {
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    font.pixelSize: 13
                    color: Theme.text
                    text: groupRow.title
                    elide: page.directoryView ? Text.ElideMiddle : Text.ElideRight
                }
                AppText {
                    id: detailLabel
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    visible: !page.receipt
                    font.pixelSize: 12
                    color: Theme.muted
                    elide: Text.ElideRight
                }
            }
        }
        ToolTip.visible: hovered && ToolTip.text !== ""
        onClicked: {
            if (page.directoryView)
                page.directory = key
            else
                page.category = key
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 12

        PageHeading {
            title: qsTr("系统清理")
            subtitle: page.mode === 3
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
                        readonly property bool cleaningFlag: page.mode < 4 && page.cleaning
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
                            if (page.mode < 4 && page.receipt)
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
                                : page.mode === 4 && page.totalUnknown ? qsTr("分析中")
                                : page.progress + "%"
                        }
                        AppText {
                            objectName: "cleanup.progressNote"
                            Layout.alignment: Qt.AlignRight
                            font.pixelSize: 11
                            color: Theme.muted
                            visible: text !== ""
                            text: page.totalUnknown && !page.uninstalling
                                  ? (page.mode === 4 ? I18n.saved(page.controller.scannedText) : qsTr("统计总量中"))
                                  : ""
                        }
                        HoverHandler { id: percentHover }
                        ToolTip.visible: percentHover.hovered && ToolTip.text !== ""
                        ToolTip.text: page.controller ? (I18n.saved(page.controller.progressDetail)
                                                         || I18n.saved(page.controller.phase)) : ""
                    }

                    AppButton {
                        objectName: "cleanup.showPolicies"
                        visible: page.mode < 4
                        enabled: !page.cleaning
                        checked: page.showPolicies
                        text: qsTr("清理策略")
                        onClicked: page.policyTab = true
                    }
                    AppButton {
                        id: resultsButton
                        objectName: "cleanup.showResults"
                        visible: page.mode < 4
                        enabled: !page.cleaning && (page.progress > 0 || page.resultCount > 0)
                        checked: !page.showPolicies
                        text: qsTr("查看结果")
                        onClicked: page.policyTab = false
                    }
                    AppButton {
                        objectName: "cleanup.analysisDetails"
                        visible: page.mode < 4 && !page.receipt && page.progress === 100 && !page.busy
                        text: qsTr("分析说明")
                        onClicked: {
                            analysisDialog.details = page._has("analysisDetails")
                                                     ? String(page.controller.analysisDetails() || "") : ""
                            analysisDialog.open()
                        }
                    }
                    AppButton {
                        objectName: "cleanup.analyze"
                        visible: page.mode !== 7
                        text: page.mode === 6 ? qsTr("刷新列表")
                            : page.mode === 3 || page.mode === 4
                              ? (page.progress === 0 ? qsTr("开始分析") : qsTr("重新分析"))
                              : (page.progress === 0 ? qsTr("开始扫描") : qsTr("重新扫描"))
                        enabled: !!page.controller && !page.busy
                                 && (page.mode !== 1 || page._list(page.controller.deepScanRoots).length > 0)
                                 && (page.mode !== 5 || page._list(page.controller.duplicateScanRoots).length > 0)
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
                    visible: page.mode < 4 && !page.receipt && !page.cleaning && (page.busy || page.progress === 100)
                    text: {
                        const c = page.controller
                        if (!c)
                            return ""
                        const found = page.mode === 3 ? qsTr("已统计占用 %1 · 预计可清理 %2")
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
                visible: page.mode < 4
                spacing: 12

                DeepCleanupSources {
                    objectName: "cleanup.deepSources"
                    visible: page.mode === 1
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
                        visible: page.mode === 1 && !page.showPolicies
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
                            model: page.mode !== 1 ? []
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
                            visible: page.mode === 1 && page.showPolicies
                            anchors.fill: parent
                            controller: page.controller
                        }

                        CleanupPolicyPanel {
                            id: policyPanel
                            visible: page.showPolicies && page.mode !== 1 && page.mode !== 3
                            anchors.fill: parent
                            controller: page.controller
                        }

                        // A slimming receipt has no policy view of its own: the
                        // policies button shows the panel's policy view over it.
                        SystemSlimmingPanel {
                            objectName: "cleanup.slimming"
                            visible: page.mode === 3 && (!page.receipt || page.showPolicies)
                            anchors.fill: parent
                            controller: page.controller
                            policies: page.showPolicies
                        }

                        Panel {
                            objectName: "cleanup.resultPanel"
                            visible: page.mode < 4 && !page.showPolicies && (page.mode !== 3 || page.receipt)
                            anchors.fill: parent
                            clip: true

                            RowLayout {
                                anchors.fill: parent
                                anchors.margins: 1
                                spacing: 0

                                ColumnLayout {
                                    objectName: "layout.cleanup.categories"
                                    visible: page.mode !== 1
                                    Layout.preferredWidth: 225
                                    Layout.minimumWidth: 225
                                    Layout.maximumWidth: 225
                                    Layout.fillHeight: true
                                    spacing: 0

                                    TabStrip {
                                        objectName: "cleanup.grouping"
                                        Layout.fillWidth: true
                                        visible: !page.receipt && page.cleanModel !== null
                                        tabs: [qsTr("按目录"), qsTr("按类别")]
                                        currentIndex: page.groupByDirectory ? 0 : 1
                                        onSelected: index => page.groupByDirectory = index === 0
                                    }
                                    AppButton {
                                        objectName: "cleanup.allGroups"
                                        Layout.fillWidth: true
                                        quiet: true
                                        iconName: "file-document"
                                        textAlignment: Text.AlignLeft
                                        checked: page.activeFilter === ""
                                        text: (page.directoryView ? qsTr("全部目录  %1") : qsTr("全部项目  %1"))
                                              .arg(page.resultCount)
                                        onClicked: {
                                            if (page.directoryView)
                                                page.directory = ""
                                            else
                                                page.category = ""
                                        }
                                    }
                                    ListView {
                                        id: groupList
                                        objectName: "cleanup.groups"
                                        Layout.fillWidth: true
                                        Layout.fillHeight: true
                                        clip: true
                                        reuseItems: true
                                        // A live scan renews the folder groups with every batch. The folder
                                        // view shows the model's folder list, which changes only the rows
                                        // that differ; the other views count their rows, and rows kept
                                        // across changes only read their group again. Either way no row is
                                        // made again nor the list scrolled back.
                                        model: page.directoryView ? page.cleanModel.directoryModel : page.categoryRows.length
                                        delegate: page.directoryView ? directoryGroupRow : listedGroupRow
                                        ScrollBar.vertical: ScrollBar {}

                                        Component {
                                            id: directoryGroupRow
                                            // The view swaps its model and this row in two steps: for a
                                            // moment a row may stand over the other views' count.
                                            GroupRow {
                                                key: model.directory ?? ""
                                                title: model.title ?? ""
                                                // Made by the model: a batch renews one text per row.
                                                detailText: model.detailText ?? ""
                                                // Read only while shown: every batch renews it.
                                                ToolTip.text: hovered ? model.displayText || model.title || "" : ""
                                            }
                                        }
                                        Component {
                                            id: listedGroupRow
                                            GroupRow {
                                                readonly property var group: page.categoryRows[index] || ({})
                                                key: String(group.category || "")
                                                title: I18n.saved(group.title)
                                                detailText: {
                                                    const count = Number(group.count) || 0
                                                    const size = String(group.sizeText || "")
                                                    return size === "" ? qsTr("%n 项", "", count)
                                                                       : qsTr("%n 项 · %1", "", count).arg(size)
                                                }
                                                ToolTip.text: I18n.saved(group.title)
                                            }
                                        }
                                    }
                                }

                                Rectangle {
                                    visible: page.mode !== 1
                                    Layout.preferredWidth: 1
                                    Layout.fillHeight: true
                                    color: Theme.border
                                }

                                ColumnLayout {
                                    id: table
                                    objectName: "layout.cleanup.table"
                                    Layout.fillWidth: true
                                    Layout.fillHeight: true
                                    Layout.preferredWidth: 0
                                    Layout.minimumWidth: 0
                                    spacing: 0

                                    // The short columns are as wide as their heading and the
                                    // widest word they show in the language in effect, so
                                    // neither is cut, as far as the list leaves room beside
                                    // the least title and location; in the smallest window
                                    // a longer language's words elide and show whole in a
                                    // tool tip.
                                    readonly property real sizeBase: page.mode === 1 ? 80 : 90
                                    readonly property real riskBase: page.receipt ? 160 : 65
                                    readonly property real actionBase: 83
                                    readonly property real spare: Math.max(0, cleanList.width - 24 - tableSelectAll.implicitWidth - 20
                                        - sizeBase - riskBase - (page.receipt ? 5 * 12 : actionBase + 6 * 12) - 120 - 90)
                                    readonly property real riskExtra: Math.min(spare, Math.max(0, (page.receipt
                                        ? wordWidths.widest([qsTr("原因")])
                                        : wordWidths.widest([qsTr("风险")].concat(wordWidths.riskWords))) - riskBase))
                                    readonly property real actionExtra: page.receipt ? 0 : Math.min(spare - riskExtra, Math.max(0,
                                        wordWidths.widest([qsTr("处理方式")].concat(wordWidths.actionWords)) - actionBase))
                                    readonly property real sizeWidth: sizeBase + Math.min(spare - riskExtra - actionExtra,
                                        Math.max(0, wordWidths.widest([page.receipt ? qsTr("释放空间") : qsTr("大小")]) - sizeBase))
                                    readonly property real riskWidth: riskBase + riskExtra
                                    readonly property real actionWidth: actionBase + actionExtra
                                    // Where the list is too narrow for every column (the smallest
                                    // window), the location gives up width before the title does,
                                    // down to 90 px.
                                    readonly property real fixedWidths: 24 + tableSelectAll.implicitWidth + 20 + sizeWidth + riskWidth
                                                                        + (page.receipt ? 5 * 12 : actionWidth + 6 * 12)
                                    readonly property real locationWidth: Math.max(90, Math.min(
                                        page.mode === 1 ? Math.max(100, cleanList.width / 4) : 190, cleanList.width - fixedWidths - 120))

                                    Rectangle {
                                        Layout.fillWidth: true
                                        Layout.preferredHeight: 42
                                        color: Theme.alternate

                                        RowLayout {
                                            anchors.fill: parent
                                            anchors.leftMargin: 12
                                            anchors.rightMargin: 12
                                            spacing: 12

                                            AppCheckBox {
                                                id: tableSelectAll
                                                objectName: "cleanup.tableSelectAll"
                                                Accessible.name: qsTr("全选可执行项")
                                                checkState: page.selectionState
                                                nextCheckState: function() {
                                                    return checkState === Qt.Checked ? Qt.Unchecked : Qt.Checked
                                                }
                                                enabled: !page.busy && !page.receipt && page.selectableCount > 0
                                                onClicked: page.controller.setAllCleanItemsChecked(checkState === Qt.Checked)
                                            }
                                            HeaderLabel { Layout.fillWidth: true; text: qsTr("项目") }
                                            HeaderLabel {
                                                objectName: "cleanup.headerLocation"
                                                Layout.preferredWidth: table.locationWidth
                                                text: page.receipt ? qsTr("状态") : qsTr("位置")
                                            }
                                            HeaderLabel {
                                                Layout.preferredWidth: table.sizeWidth
                                                text: page.receipt ? qsTr("释放空间") : qsTr("大小")
                                            }
                                            HeaderLabel {
                                                Layout.preferredWidth: table.riskWidth
                                                text: page.receipt ? qsTr("原因") : qsTr("风险")
                                            }
                                            HeaderLabel {
                                                Layout.preferredWidth: table.actionWidth
                                                visible: !page.receipt
                                                text: qsTr("处理方式")
                                            }
                                        }
                                    }

                                    ListView {
                                        id: cleanList
                                        objectName: "cleanup.results"
                                        Layout.fillWidth: true
                                        Layout.fillHeight: true
                                        clip: true
                                        reuseItems: true
                                        model: page.mode >= 4 ? [] : page.cleanModel ? page.cleanModel : page.fallbackShown
                                        ScrollBar.vertical: ScrollBar {}
                                        // One result or receipt row; the check goes to the controller by the
                                        // row's index in its own list, whatever the filter shows.
                                        delegate: Rectangle {
                                            id: row
                                            required property var modelData
                                            required property int index
                                            readonly property var item: modelData || ({})
                                            readonly property bool skipped: item.skipped === true
                                            readonly property string path: String(item.path || "")

                                            objectName: "cleanup.resultRow"
                                            width: ListView.view ? ListView.view.width : 0
                                            height: 56
                                            color: index % 2 === 1 ? Theme.alternate : Theme.surface

                                            Rectangle {
                                                anchors.left: parent.left
                                                anchors.right: parent.right
                                                anchors.bottom: parent.bottom
                                                height: 1
                                                color: Theme.border
                                            }

                                            RowLayout {
                                                anchors.fill: parent
                                                anchors.leftMargin: 12
                                                anchors.rightMargin: 12
                                                spacing: 12

                                                AppCheckBox {
                                                    objectName: "cleanup.rowCheck"
                                                    Accessible.name: String(row.item.title || row.item.name || "")
                                                    // Rows of one rule share a title: the path tells them apart.
                                                    Accessible.description: row.path
                                                    checked: row.item.checked === true
                                                    enabled: !page.busy && row.item.selectable === true && !page.receipt
                                                    onClicked: page.controller.setCleanItemChecked(Number(row.item.sourceRow), checked)
                                                }
                                                UiIcon {
                                                    Layout.preferredWidth: 20
                                                    Layout.preferredHeight: 22
                                                    name: !page.receipt ? "file-document" : row.skipped ? "skipped" : row.item.ok === true ? "success"
                                                                                                                                             : "error"
                                                }
                                                AppText {
                                                    objectName: "cleanup.rowTitle"
                                                    Layout.fillWidth: true
                                                    Layout.minimumWidth: 0
                                                    color: Theme.text
                                                    elide: Text.ElideRight
                                                    // An item judged by its age says how long it has gone unused.
                                                    text: String(row.item.title || row.item.name || "")
                                                          + (row.item.ageText ? " · " + row.item.ageText : "")
                                                          + (row.item.rightText ? " · " + row.item.rightText : "")
                                                    ElidedTextTip {}
                                                }
                                                AppText {
                                                    objectName: "cleanup.rowLocation"
                                                    Layout.preferredWidth: table.locationWidth
                                                    Layout.maximumWidth: table.locationWidth
                                                    color: Theme.muted
                                                    elide: Text.ElideMiddle
                                                    text: !page.receipt ? row.path : row.skipped ? qsTr("已跳过") : row.item.ok === true ? qsTr("成功")
                                                                                                                                         : qsTr("失败")
                                                    MouseArea {
                                                        id: pathMouse
                                                        anchors.fill: parent
                                                        hoverEnabled: true
                                                        onDoubleClicked: page.controller.revealFile(row.path)
                                                    }
                                                    ToolTip.visible: pathMouse.containsMouse && row.path !== ""
                                                    ToolTip.text: row.path
                                                }
                                                AppText {
                                                    Layout.preferredWidth: table.sizeWidth
                                                    Layout.maximumWidth: table.sizeWidth
                                                    color: Theme.text
                                                    elide: Text.ElideRight
                                                    text: String(row.item.sizeText || "")
                                                    ElidedTextTip {}
                                                }
                                                AppText {
                                                    objectName: "cleanup.rowRisk"
                                                    Layout.preferredWidth: table.riskWidth
                                                    Layout.maximumWidth: table.riskWidth
                                                    elide: Text.ElideRight
                                                    color: row.item.selectable === false ? Theme.muted : Theme.text
                                                    text: I18n.saved(page.receipt ? row.item.message : row.item.risk)
                                                    MouseArea {
                                                        id: reasonMouse
                                                        anchors.fill: parent
                                                        hoverEnabled: true
                                                        acceptedButtons: Qt.NoButton
                                                    }
                                                    ToolTip.visible: reasonMouse.containsMouse && ToolTip.text !== ""
                                                    ToolTip.text: I18n.saved(page.receipt ? row.item.message : row.item.reason)
                                                }
                                                AppText {
                                                    objectName: "cleanup.rowAction"
                                                    Layout.preferredWidth: table.actionWidth
                                                    Layout.maximumWidth: table.actionWidth
                                                    visible: !page.receipt
                                                    color: Theme.muted
                                                    elide: Text.ElideRight
                                                    text: I18n.saved(row.item.action) || "—"
                                                    ElidedTextTip {}
                                                }
                                            }
                                        }

                                        AppText {
                                            objectName: "cleanup.emptyText"
                                            anchors.centerIn: parent
                                            width: Math.max(0, cleanList.width - 24)
                                            wrapMode: Text.Wrap
                                            horizontalAlignment: Text.AlignHCenter
                                            color: Theme.muted
                                            visible: cleanList.count === 0
                                            text: page.busy ? qsTr("正在分析候选项目…")
                                                : page.progress === 100
                                                  ? qsTr("当前分析范围未发现候选项，可调整清理策略后重新扫描")
                                                  : qsTr("点击开始扫描，查看候选项目")
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }

            DiskAnalysisPanel {
                anchors.fill: parent
                visible: page.mode === 4
                controller: page.controller
                onChooseDirectory: sourceDialog.open()
            }
            DuplicateFilesPanel {
                anchors.fill: parent
                visible: page.mode === 5
                controller: page.controller
                onChooseDirectory: {
                    page.appendDuplicateRoot = true
                    sourceDialog.open()
                }
            }
            InstalledAppsPanel {
                anchors.fill: parent
                visible: page.mode === 6
                controller: page.controller
                onUninstallRequested: app => {
                    page.selectedApp = app
                    if (page._has("prepareUninstall"))
                        page.controller.prepareUninstall(String(app && app.id !== undefined ? app.id : ""))
                    page.confirm("uninstall")
                }
            }
            MigrationPanel {
                anchors.fill: parent
                visible: page.mode === 7
                controller: page.controller
                destination: page.destination
                onSelectSource: sourceDialog.open()
                onSelectDestination: destinationDialog.open()
            }
        }

        // ---- action bar ----
        Panel {
            objectName: "cleanup.actionBar"
            Layout.fillWidth: true
            Layout.preferredHeight: 64

            RowLayout {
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
                    visible: page.mode === 5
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
                        : page.mode === 5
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
                    // Outcome messages carry counts and sizes: two lines keep
                    // them in view where the bar is narrow.
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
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
                    text: page.mode === 3 ? qsTr("开始瘦身") : qsTr("清理选中项目")
                    onClicked: page.confirm("clean")
                }
                AppButton {
                    objectName: "cleanup.moveToTrash"
                    visible: page.mode === 5
                    primary: true
                    enabled: !page.busy && page.duplicates !== null && Number(page.duplicates.selectedCount) > 0
                    text: qsTr("移入回收站")
                    onClicked: page.confirm("duplicates")
                }
                AppButton {
                    objectName: "cleanup.clearCopies"
                    visible: page.mode === 5
                    enabled: !page.busy && page.duplicates !== null
                    text: qsTr("清空勾选")
                    onClicked: page.duplicates.setAllChecked(false)
                }
                AppButton {
                    objectName: "cleanup.openReceipt"
                    visible: page.mode === 7 && String(page.migration.receiptPath || "") !== ""
                    text: qsTr("打开回执")
                    onClicked: page.controller.openFile(String(page.migration.receiptPath))
                }
                AppButton {
                    objectName: "cleanup.loadReceipt"
                    visible: page.mode === 7
                    enabled: !page.busy
                    text: qsTr("载入回执")
                    onClicked: migrationReceiptDialog.open()
                }
                AppButton {
                    objectName: "cleanup.rollback"
                    visible: page.mode === 7
                    enabled: !page.busy && page.migration.canRollback === true
                    text: qsTr("回滚迁移")
                    onClicked: page.confirm("rollback")
                }
                AppButton {
                    objectName: "cleanup.checkMigration"
                    visible: page.mode === 7
                    enabled: page.destination !== "" && !page.busy
                    text: qsTr("检查迁移计划")
                    onClicked: page.controller.prepareMigration(page.destination)
                }
                AppButton {
                    objectName: "cleanup.executeMigration"
                    visible: page.mode === 7
                    primary: true
                    enabled: !page.busy && page.migration.ready === true
                    text: qsTr("执行迁移")
                    onClicked: page.confirm("migration")
                }
            }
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
        title: page.confirmKind === "clean" ? (page.mode === 3 ? qsTr("确认开始瘦身") : qsTr("确认清理选中项目"))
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
            if (page.mode === 5 && page.appendDuplicateRoot)
                page.controller.setDuplicateScanRoots(page._list(page.controller.duplicateScanRoots)
                                                      .concat([String(selectedFolder)]))
            else
                page.controller.setPath(selectedFolder)
            // A migration keeps its target and checks the plan again for the
            // new source; elsewhere a new source starts afresh.
            if (page.mode === 7 && page.destination !== "")
                page.controller.prepareMigration(page.destination)
            else if (page.mode !== 7)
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

    WordWidths { id: wordWidths }

    component HeaderLabel: AppText {
        Layout.minimumWidth: 0
        color: Theme.muted
        elide: Text.ElideRight

        // Some languages' headings are wider than their fixed columns.
        ElidedTextTip {}
    }
}
