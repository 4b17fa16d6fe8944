import QtQuick
import QtTest
import QtQuick.Controls
import Ostrevo

// The cleanup page against a recording stand-in of the cleanup controller
// whose rows fill a real result list: the summary header and action bar by
// state, the page's filters and views, and the dialogs that stand before
// every change.
TestCase {
    id: testCase
    name: "SystemCleanupPage"
    width: 1366
    height: 768
    when: windowShown
    visible: true

    Component {
        id: controllerComponent
        RecordingCleanupController {}
    }
    Component {
        id: pageComponent
        SystemCleanupPage { width: 1100; height: 700 }
    }

    function init() {
        testHost.setReviewMode(false)
    }

    function makePage(properties) {
        const controller = createTemporaryObject(controllerComponent, testCase, properties || {})
        const page = createTemporaryObject(pageComponent, testCase, { controller: controller })
        verify(page)
        return page
    }

    function item(page, name) {
        const found = findChild(page, name)
        verify(found, name)
        return found
    }

    function inDialog(dialog, name) {
        const found = findChild(dialog.contentItem, name)
        verify(found, name)
        return found
    }

    function rows(count, checked, selectable) {
        const list = []
        for (let i = 0; i < count; ++i)
            list.push({ title: "item " + i, path: "/home/user/.cache/item" + i, action: "删除", risk: "安全",
                        category: i % 2 ? "browser-cache" : "system-cache", checked: i < checked,
                        selectable: i < selectable, sizeText: "1 KB" })
        return list
    }

    // ---- the summary header by state (cleaning modes) ----

    function test_summaryHeader_data() {
        return [
            { tag: "never analysed", state: {}, cleanAnimation: false, percent: "0%", policiesChecked: true,
              resultsEnabled: false, details: false, analyze: "开始扫描", analyzeEnabled: true, capacity: false,
              bar: false, cancel: false },
            { tag: "analysing, total unknown", state: { busy: true, progress: 37, progressKnown: false },
              policyTab: true, cleanAnimation: false, percent: "37%", note: "统计总量中", policiesChecked: true,
              resultsEnabled: true, details: false, analyze: "重新扫描", analyzeEnabled: false, capacity: true,
              capacityText: "已发现 12 MB · 预计可清理 3 MB", bar: true, blocks: true, cancel: true },
            { tag: "analysis complete", state: { progress: 100, rows: rows(3, 1, 3) },
              cleanAnimation: false, percent: "100%", policiesChecked: false, resultsEnabled: true, details: true,
              analyze: "重新扫描", analyzeEnabled: true, capacity: true,
              capacityText: "共发现 12 MB · 预计可清理 3 MB", bar: true, blocks: false, cancel: false },
            { tag: "cleaning", state: { busy: true, cleaning: true, progress: 40, rows: rows(3, 1, 3) },
              cleanAnimation: true, percent: "40%", policiesChecked: false, resultsEnabled: false,
              policiesEnabled: false, details: false, analyze: "重新扫描", analyzeEnabled: false, capacity: false,
              bar: true, blocks: false, cancel: true },
            { tag: "receipt", state: { progress: 100, resultKind: "receipt", bytesFreedText: "2 MB",
                                       rows: [{ title: "a", ok: true }] },
              cleanAnimation: false, percent: "100%", policiesChecked: false, resultsEnabled: true, details: false,
              analyze: "重新扫描", analyzeEnabled: true, capacity: false, bar: true, phaseSuffix: " · 已释放 2 MB",
              cancel: false },
            { tag: "slimming never analysed", state: { selectedMode: 3 }, cleanAnimation: false, percent: "0%",
              policiesChecked: true, resultsEnabled: false, details: false, analyze: "开始分析", analyzeEnabled: true,
              capacity: false, bar: false, cancel: false },
            { tag: "slimming analysing", state: { selectedMode: 3, busy: true, progress: 20 }, policyTab: true,
              cleanAnimation: false, percent: "20%", policiesChecked: true, resultsEnabled: true, details: false,
              analyze: "重新分析", analyzeEnabled: false, capacity: true,
              capacityText: "已统计占用 12 MB · 预计可清理 3 MB", bar: true, blocks: false, cancel: true }
        ]
    }
    function test_summaryHeader(data) {
        const page = makePage(Object.assign({ phase: "扫描完成", detectedText: "12 MB", reclaimableText: "3 MB" },
                                            data.state))
        if (data.policyTab)
            page.policyTab = true
        compare(item(page, "cleanup.cleanAnimation").visible, data.cleanAnimation)
        compare(item(page, "cleanup.scanAnimation").visible, !data.cleanAnimation)
        compare(item(page, "cleanup.progressPercent").text, data.percent)
        compare(item(page, "cleanup.progressNote").text, data.note || "")
        compare(item(page, "cleanup.showPolicies").checked, data.policiesChecked)
        compare(item(page, "cleanup.showPolicies").enabled, data.policiesEnabled !== false)
        compare(item(page, "cleanup.showResults").checked, !data.policiesChecked)
        compare(item(page, "cleanup.showResults").enabled, data.resultsEnabled)
        compare(item(page, "cleanup.analysisDetails").visible, data.details)
        compare(item(page, "cleanup.analyze").text, data.analyze)
        compare(item(page, "cleanup.analyze").enabled, data.analyzeEnabled)
        compare(item(page, "cleanup.capacitySummary").visible, data.capacity)
        if (data.capacityText)
            compare(item(page, "cleanup.capacitySummary").text, data.capacityText)
        compare(item(page, "cleanup.progress").visible, data.bar)
        if (data.bar)
            compare(item(page, "cleanup.progressBlocks").visible, data.blocks === true)
        compare(item(page, "cleanup.cancel").visible, data.cancel)
        compare(item(page, "cleanup.phase").text, page.controller.phase + (data.phaseSuffix || ""))
        compare(item(page, "cleanup.scanAnimation").complete, !page.busy && page.progress === 100)
    }

    function test_phaseFallbackAndIndexSize() {
        const page = makePage({ progress: 100, detectedText: "", reclaimableText: "1 MB",
                                indexMaintenanceText: "300 MB", rows: rows(1, 1, 1) })
        compare(item(page, "cleanup.phase").text, "准备分析")
        compare(item(page, "cleanup.capacitySummary").text, "共发现 0 B · 预计可清理 1 MB · 可重建索引 300 MB")
    }

    function test_longStatusElidesWithItsWholeTextAsTip() {
        const status = "状态".repeat(1000)
        const page = makePage({ statusMessage: status })
        const text = item(page, "cleanup.status")
        verify(text.truncated)
        verify(text.x + text.width <= item(page, "cleanup.actionBar").width)
        mouseMove(text, 5, 5)
        tryCompare(ToolTip.toolTip, "visible", true)
        compare(ToolTip.toolTip.text, status)
    }

    // An outcome of a few lines, with counts, sizes and a note on what was
    // not analysed, shows whole: the bar grows for it.
    function test_statusOfAFewLinesShowsWhole() {
        const status = ("System slimming analysis finished: 12 candidates, 3.21 GB found, about 1.02 GB can be "
                        + "cleaned; the other 2.19 GB is report-only or needs separate handling; some places were not "
                        + "fully analysed, see \"Analysis notes\"").repeat(2)
        const page = makePage({ statusMessage: status })
        const text = item(page, "cleanup.status")
        tryVerify(() => text.lineCount >= 3)
        verify(!text.truncated)
        const bar = item(page, "cleanup.actionBar")
        verify(bar.height > 64)
        verify(text.y + text.height <= bar.height)
    }

    function test_cancelButton() {
        const page = makePage({ busy: true })
        const cancel = item(page, "cleanup.cancel")
        compare(cancel.text, "取消")
        mouseClick(cancel)
        compare(page.controller.callsOf("cancel").length, 1)
        page.controller.cancelling = true
        compare(cancel.text, "正在取消…")
        compare(cancel.enabled, false)
    }

    // ---- percent texts of the tool modes ----

    function test_percentTexts_data() {
        return [
            { tag: "uninstalling", state: { selectedMode: 6, busy: true, uninstalling: true, progressKnown: false },
              percent: "等待卸载器", note: "" },
            { tag: "disk, total unknown", state: { selectedMode: 4, busy: true, progressKnown: false,
                                                  scannedText: "1200 项" },
              percent: "分析中", note: "1200 项" },
            { tag: "duplicates, total unknown", state: { selectedMode: 5, busy: true, progress: 5,
                                                         progressKnown: false },
              percent: "5%", note: "统计总量中" },
            { tag: "missing progressKnown reads determinate", state: { busy: true, progress: 12,
                                                                       progressKnown: undefined },
              percent: "12%", note: "" },
            { tag: "progressKnown 0 is not strictly false", state: { busy: true, progress: 12, progressKnown: 0 },
              percent: "12%", note: "" }
        ]
    }
    function test_percentTexts(data) {
        const page = makePage(data.state)
        compare(item(page, "cleanup.progressPercent").text, data.percent)
        compare(item(page, "cleanup.progressNote").text, data.note)
        compare(item(page, "cleanup.progressNote").visible, data.note !== "")
        compare(item(page, "cleanup.progress").indeterminate, data.state.progressKnown === false)
    }

    // ---- the analyse button by mode ----

    function test_analyseButton_data() {
        return [
            { tag: "mode 1 with folders", state: { selectedMode: 1 }, text: "开始扫描", enabled: true, visible: true },
            { tag: "mode 1 without folders", state: { selectedMode: 1, deepScanRoots: [] }, enabled: false,
              visible: true },
            { tag: "mode 1, no list at all", state: { selectedMode: 1, deepScanRoots: undefined }, enabled: false,
              visible: true },
            { tag: "mode 4", state: { selectedMode: 4, progress: 100 }, text: "重新分析", enabled: true,
              visible: true },
            { tag: "mode 5 without locations", state: { selectedMode: 5, duplicateScanRoots: [] }, enabled: false,
              visible: true },
            { tag: "mode 5 with locations", state: { selectedMode: 5 }, text: "开始扫描", enabled: true,
              visible: true },
            { tag: "mode 6", state: { selectedMode: 6 }, text: "刷新列表", enabled: true, visible: true },
            { tag: "mode 7", state: { selectedMode: 7 }, visible: false },
            { tag: "busy", state: { busy: true }, enabled: false, visible: true }
        ]
    }
    function test_analyseButton(data) {
        const page = makePage(data.state)
        const button = item(page, "cleanup.analyze")
        compare(button.visible, data.visible)
        if (!data.visible)
            return
        compare(button.enabled, data.enabled)
        if (data.text)
            compare(button.text, data.text)
    }

    // ---- analysis ----

    function test_analyzeCopiesStrictRiskSettings_data() {
        return [
            { tag: "true", settings: { includeAggressive: true, includeSystemCritical: true }, aggressive: true,
              critical: true },
            { tag: "text true", settings: { includeAggressive: "true", includeSystemCritical: "true" },
              aggressive: false, critical: false },
            { tag: "one", settings: { includeAggressive: 1 }, aggressive: false, critical: false },
            { tag: "missing", settings: {}, aggressive: false, critical: false }
        ]
    }
    function test_analyzeCopiesStrictRiskSettings(data) {
        const page = makePage({ includeAggressive: true, includeSystemCritical: true })
        page.settings = data.settings
        page.category = "system-cache"
        mouseClick(item(page, "cleanup.analyze"))
        compare(page.controller.callsOf("analyze"), [["analyze", data.aggressive, data.critical]])
        compare(page.category, "")
        compare(page.policyTab, true)
    }

    function test_analyzeInToolModeShowsNoPolicies() {
        const page = makePage({ selectedMode: 4 })
        page.policyTab = true
        page.analyze()
        compare(page.policyTab, false)
    }

    function test_scanCompletedFocusesResults() {
        const page = makePage({ busy: true, progress: 50 })
        page.analyze()
        page.controller.busy = false
        page.controller.progress = 100
        page.controller.rows = rows(2, 2, 2)
        verify(page.showPolicies)
        page.controller.cleanScanCompleted()
        verify(!page.showPolicies)
        verify(item(page, "cleanup.showResults").activeFocus)
    }

    // ---- selection state, as the result list counts it ----

    function test_selectionState_data() {
        return [
            { tag: "0 of 0", rows: [], state: Qt.Unchecked, selected: 0, selectable: 0 },
            { tag: "3 of 3", rows: rows(3, 3, 3), state: Qt.Checked, selected: 3, selectable: 3 },
            { tag: "2 of 3", rows: rows(3, 2, 3), state: Qt.PartiallyChecked, selected: 2, selectable: 3 },
            { tag: "checked but unselectable", rows: rows(3, 3, 1), state: Qt.Checked, selected: 1, selectable: 1 }
        ]
    }
    function test_selectionState(data) {
        const page = makePage({ rows: data.rows, progress: 100 })
        compare(page.selectionState, data.state)
        compare(page.selectedCount, data.selected)
        compare(page.selectableCount, data.selectable)
        compare(page.resultCount, data.rows.length)
    }

    // ---- filters and views ----

    function test_categoryFilterSwitchesToCategoryView() {
        const page = makePage({ progress: 100, rows: rows(3, 0, 3) })
        verify(page.groupByDirectory)
        page.category = ""
        verify(page.groupByDirectory)
        page.category = "browser-cache"
        verify(!page.groupByDirectory)
        compare(item(page, "cleanup.results").count, 1)
        page.category = ""
        verify(!page.groupByDirectory)
        compare(item(page, "cleanup.results").count, 3)
    }

    function test_modeChangeClearsTheView() {
        const page = makePage({ progress: 100, rows: rows(3, 0, 3) })
        page.category = "system-cache"
        page.policyTab = true
        page.controller.selectedMode = 2
        compare(page.category, "")
        compare(page.policyTab, false)
        verify(!page.groupByDirectory)
    }

    function test_receiptClearsFilters() {
        const page = makePage({ progress: 100, rows: rows(3, 0, 3) })
        page.category = "system-cache"
        page.controller.resultKind = "receipt"
        compare(page.category, "")
        verify(!page.directoryView)
    }

    function test_tabSixRefreshesOnlyAnEmptyList() {
        const page = makePage()
        const tabs = item(page, "cleanup.modeTabs")
        tabs.selected(6)
        compare(page.controller.selectedMode, 6)
        compare(page.controller.callsOf("refreshApps").length, 1)
        page.controller.installedApps = [{ id: "a", name: "A" }]
        tabs.selected(6)
        tabs.selected(5)
        tabs.selected(6)
        compare(page.controller.callsOf("refreshApps").length, 1)
    }

    function test_tabsDisabledWhileBusy() {
        const page = makePage({ busy: true })
        compare(item(page, "cleanup.modeTabs").enabled, false)
    }

    function test_subtitleByMode() {
        const page = makePage({ selectedMode: 3 })
        const subtitle = item(page, "pageHeading.subtitle")
        compare(subtitle.text, "勾选需要分析的项目；分析不会删除文件")
        page.controller.progress = 100
        compare(subtitle.text, "核对占用、处理建议与影响；可直接清理的候选项默认勾选")
        page.controller.selectedMode = 0
        compare(subtitle.text, "先分析，再选择要处理的项目")
    }

    // ---- review functions ----

    function test_reviewFunctionsInertOutsideReview() {
        const page = makePage({ cleanupPolicies: [{ category: "system-cache", rules: [] }] })
        page.confirmKind = "clean"
        page.reviewPolicies()
        compare(page.policyTab, false)
        page.reviewDialog("duplicates")
        compare(page.confirmKind, "clean")
        compare(item(page, "cleanup.confirmDialog").visible, false)
    }

    function test_reviewFunctionsInReview() {
        testHost.setReviewMode(true)
        const page = makePage({ cleanupPolicies: [{ category: "system-cache", rules: [] },
                                                  { category: "trash", rules: [] }] })
        page.reviewPolicies()
        verify(page.policyTab)
        compare(findChild(page, "cleanup.policies").expanded, { "system-cache": true })
        page.controller.cleanupPolicies = []
        page.reviewPolicies()
        compare(findChild(page, "cleanup.policies").expanded, {})
        page.reviewDialog("rollback")
        const dialog = item(page, "cleanup.confirmDialog")
        tryCompare(dialog, "opened", true)
        compare(dialog.title, "确认回滚迁移")
        page.reviewDialog("")
        tryCompare(dialog, "visible", false)
    }

    // ---- the action bar ----

    function test_actionBar_data() {
        const all = ["cleanup.selectAll", "cleanup.selectAllCopies", "cleanup.selectionCount", "cleanup.status",
                     "cleanup.clearSelection", "cleanup.execute", "cleanup.moveToTrash", "cleanup.clearCopies",
                     "cleanup.openReceipt", "cleanup.loadReceipt", "cleanup.rollback", "cleanup.checkMigration",
                     "cleanup.executeMigration"]
        const shown = (names) => all.map(name => names.indexOf(name) >= 0)
        return [
            { tag: "result view", state: { progress: 100, rows: rows(2, 1, 2) },
              shown: shown(["cleanup.selectAll", "cleanup.selectionCount", "cleanup.status", "cleanup.clearSelection",
                            "cleanup.execute"]), names: all, count: "已选 1 项" },
            { tag: "policy view", state: { progress: 100, rows: rows(2, 1, 2) }, policyTab: true,
              shown: shown(["cleanup.status"]), names: all },
            { tag: "receipt", state: { progress: 100, resultKind: "receipt", rows: [{ ok: true }] },
              shown: shown(["cleanup.status"]), names: all },
            { tag: "disk", state: { selectedMode: 4 }, shown: shown(["cleanup.status"]), names: all },
            { tag: "software", state: { selectedMode: 6 }, shown: shown(["cleanup.status"]), names: all },
            { tag: "duplicates", state: { selectedMode: 5 },
              shown: shown(["cleanup.selectAllCopies", "cleanup.selectionCount", "cleanup.status",
                            "cleanup.moveToTrash", "cleanup.clearCopies"]), names: all, count: "已选 0 个 · 0 B" },
            { tag: "migration", state: { selectedMode: 7 },
              shown: shown(["cleanup.status", "cleanup.loadReceipt", "cleanup.rollback", "cleanup.checkMigration",
                            "cleanup.executeMigration"]), names: all },
            { tag: "migration with receipt", state: { selectedMode: 7, migrationInfo: { receiptPath: "/r.json" } },
              shown: shown(["cleanup.status", "cleanup.openReceipt", "cleanup.loadReceipt", "cleanup.rollback",
                            "cleanup.checkMigration", "cleanup.executeMigration"]), names: all }
        ]
    }
    function test_actionBar(data) {
        const page = makePage(Object.assign({ statusMessage: "状态" }, data.state))
        if (data.policyTab)
            page.policyTab = true
        compare(data.names.map(name => item(page, name).visible), data.shown)
        if (data.count)
            compare(item(page, "cleanup.selectionCount").text, data.count)
        compare(item(page, "cleanup.status").text, "状态")
    }

    function test_executeNeedsPlanAndSelection_data() {
        return [
            { tag: "plan and selection", plan: true, checked: 1, enabled: true },
            { tag: "no plan", plan: false, checked: 1, enabled: false },
            { tag: "plan as text", plan: "true", checked: 1, enabled: false },
            { tag: "nothing selected", plan: true, checked: 0, enabled: false },
            { tag: "busy", plan: true, checked: 1, busy: true, enabled: false }
        ]
    }
    function test_executeNeedsPlanAndSelection(data) {
        const page = makePage({ progress: 100, hasCleanPlan: data.plan, rows: rows(2, data.checked, 2),
                                busy: data.busy === true })
        page.policyTab = false
        compare(item(page, "cleanup.execute").enabled, data.enabled)
    }

    function test_executeTextInSlimming() {
        const page = makePage({ selectedMode: 3, progress: 100, rows: rows(2, 1, 2), hasCleanPlan: true })
        compare(item(page, "cleanup.execute").text, "开始瘦身")
        page.confirm("clean")
        compare(item(page, "cleanup.confirmDialog").title, "确认开始瘦身")
        item(page, "cleanup.confirmDialog").close()
    }

    function test_selectAllClickRule_data() {
        return [
            { tag: "partly checked checks all", checked: 1, expected: true },
            { tag: "unchecked checks all", checked: 0, expected: true },
            { tag: "all checked unchecks all", checked: 3, expected: false }
        ]
    }
    function test_selectAllClickRule(data) {
        const page = makePage({ progress: 100, rows: rows(3, data.checked, 3) })
        for (const name of ["cleanup.selectAll", "cleanup.tableSelectAll"]) {
            page.controller.rows = rows(3, data.checked, 3)
            page.controller.calls = []
            const box = item(page, name)
            verify(box.enabled)
            mouseClick(box)
            compare(page.controller.callsOf("setAllCleanItemsChecked"), [["setAllCleanItemsChecked", data.expected]],
                    name)
            compare(page.selectedCount, data.expected ? 3 : 0, name)
        }
    }

    function test_migrationGatesAreStrict_data() {
        return [
            { tag: "true", info: { ready: true, canRollback: true }, ready: true, rollback: true },
            { tag: "text", info: { ready: "true", canRollback: "true" }, ready: false, rollback: false },
            { tag: "one", info: { ready: 1, canRollback: 1 }, ready: false, rollback: false }
        ]
    }
    function test_migrationGatesAreStrict(data) {
        const page = makePage({ selectedMode: 7, migrationInfo: data.info })
        compare(item(page, "cleanup.executeMigration").enabled, data.ready)
        compare(item(page, "cleanup.rollback").enabled, data.rollback)
        compare(item(page, "cleanup.checkMigration").enabled, false)
        page.destination = "file:///mnt/target"
        compare(item(page, "cleanup.checkMigration").enabled, true)
        mouseClick(item(page, "cleanup.checkMigration"))
        compare(page.controller.callsOf("prepareMigration"), [["prepareMigration", "file:///mnt/target"]])
    }

    function test_openReceiptWhileBusy() {
        const page = makePage({ selectedMode: 7, busy: true, migrationInfo: { receiptPath: "/home/user/r.json" } })
        const button = item(page, "cleanup.openReceipt")
        verify(button.enabled)
        mouseClick(button)
        compare(page.controller.callsOf("openFile"), [["openFile", "/home/user/r.json"]])
    }

    // ---- the confirmation dialog ----

    function test_confirmation_data() {
        return [
            { tag: "clean", mode: 0, kind: "clean", title: "确认清理选中项目", paths: true,
              message: "将处理 1 个选中项目。永久删除项无法撤销，请核对下方路径和处理方式。",
              pathText: "item 0 · 删除 · 安全\n/home/user/.cache/item0", call: ["cleanCurrentPlan"] },
            { tag: "duplicates", mode: 5, kind: "duplicates", title: "确认移入回收站", paths: true, model: true,
              message: "将选中的 2 个重复文件移入回收站，保留文件不受影响。", pathText: "/d/b\n/d/c",
              call: ["deleteDuplicateFiles", ["/d/b", "/d/c"]] },
            { tag: "duplicates without model", mode: 5, kind: "duplicates", title: "确认移入回收站", paths: true,
              message: "将选中的 0 个重复文件移入回收站，保留文件不受影响。", pathText: "",
              call: ["deleteDuplicateFiles", []] },
            { tag: "uninstall", mode: 6, kind: "uninstall", title: "确认启动卸载器", paths: false,
              message: "将打开“Editor”的软件卸载器，请在卸载器中完成操作。", call: ["uninstallApp", "editor-1"] },
            { tag: "migration", mode: 7, kind: "migration", title: "确认迁移目录", paths: false,
              message: "将复制并校验目录，保留源备份后创建链接。\n/home/user/cache\n→ /mnt/disk/cache",
              call: ["executeMigration"] },
            { tag: "rollback", mode: 7, kind: "rollback", title: "确认回滚迁移", paths: false,
              message: "将恢复源备份并删除迁移创建的链接，目标副本保留。", call: ["rollbackMigration"] }
        ]
    }
    function test_confirmation(data) {
        const page = makePage({ selectedMode: data.mode, progress: 100, rows: rows(2, 1, 2),
                                migrationInfo: { source: "/home/user/cache", target: "/mnt/disk/cache", ready: true } })
        if (data.model)
            page.controller.duplicateResultModel = createTemporaryQmlObject(
                'import QtQuick; QtObject { property int selectedCount: 2; property string selectedSize: "2 KB";'
                + ' property int checkState: 1; property int groupCount: 1;'
                + ' function selectedPaths() { return ["/d/b", "/d/c"] } function setAllChecked(c) {} }', testCase)
        page.selectedApp = { id: "editor-1", name: "Editor" }
        page.confirm(data.kind)
        const dialog = item(page, "cleanup.confirmDialog")
        tryCompare(dialog, "opened", true)
        compare(dialog.title, data.title)
        compare(inDialog(dialog, "cleanup.confirmMessage").text, data.message)
        compare(inDialog(dialog, "cleanup.confirmPathView").visible, data.paths)
        if (data.paths)
            compare(inDialog(dialog, "cleanup.confirmPaths").text, data.pathText)

        const before = page.controller.calls.length
        mouseClick(inDialog(dialog, "cleanup.confirmCancel"))
        tryCompare(dialog, "visible", false)
        compare(page.controller.calls.length, before)

        page.confirm(data.kind)
        tryCompare(dialog, "opened", true)
        mouseClick(inDialog(dialog, "cleanup.confirm"))
        tryCompare(dialog, "visible", false)
        const made = page.controller.calls.slice(before).filter(call => call[0] !== "selectedCleanDetails")
        compare(made, [data.call])
    }

    // The counts come from the controller's result list, the path list from
    // the controller's own details of the checked rows.
    function test_countsAndPathsFromTheController() {
        const page = makePage({ progress: 100, rows: rows(3, 2, 3).concat([
                                    { title: "hidden", path: "/x", checked: true, selectable: false }]) })
        compare(page.resultCount, 4)
        compare(page.selectedCount, 2)
        compare(page.selectionState, Qt.PartiallyChecked)
        compare(item(page, "cleanup.analyze").enabled, true)
        page.confirm("clean")
        compare(page.confirmationPaths,
                "item 0 · 删除 · 安全\n/home/user/.cache/item0\n\nitem 1 · 删除 · 安全\n/home/user/.cache/item1")
        item(page, "cleanup.confirmDialog").close()
        page.controller.selectedMode = 1
        page.controller.deepScanRoots = []
        compare(item(page, "cleanup.analyze").enabled, false)
    }

    function test_confirmListKeepsItsPathsWhileTheCountFollows() {
        const page = makePage({ progress: 100, rows: rows(3, 1, 3) })
        page.confirm("clean")
        const dialog = item(page, "cleanup.confirmDialog")
        tryCompare(dialog, "opened", true)
        const paths = page.confirmationPaths
        page.controller.rows = rows(3, 3, 3)
        compare(inDialog(dialog, "cleanup.confirmMessage").text,
                "将处理 3 个选中项目。永久删除项无法撤销，请核对下方路径和处理方式。")
        compare(page.confirmationPaths, paths)
        page.controller.busy = true
        compare(inDialog(dialog, "cleanup.confirm").enabled, false)
        dialog.close()
    }

    // ---- folder and file dialogs ----

    function test_folderDialogs_data() {
        return [
            { tag: "deep folder", mode: 1, dialog: "cleanup.deepSourceDialog", folder: "file:///data/a",
              call: ["setDeepScanRoots", ["/", "file:///data/a"]] },
            { tag: "disk location", mode: 4, dialog: "cleanup.sourceDialog", folder: "file:///data/b",
              call: ["setPath", "file:///data/b"] },
            { tag: "duplicate location", mode: 5, append: true, dialog: "cleanup.sourceDialog",
              folder: "file:///data/c", call: ["setDuplicateScanRoots", ["/home/user", "file:///data/c"]] },
            // The target stays and the plan is checked again for the new source.
            { tag: "migration source", mode: 7, dialog: "cleanup.sourceDialog", folder: "file:///data/d",
              calls: [["setPath", "file:///data/d"], ["prepareMigration", "file:///mnt/old"]],
              destination: "file:///mnt/old" },
            { tag: "migration target", mode: 7, dialog: "cleanup.destinationDialog", folder: "file:///mnt/e",
              call: ["prepareMigration", "file:///mnt/e"], destination: "file:///mnt/e" }
        ]
    }
    function test_folderDialogs(data) {
        const page = makePage({ selectedMode: data.mode })
        page.destination = "file:///mnt/old"
        page.appendDuplicateRoot = data.append === true
        const dialog = item(page, data.dialog)
        dialog.selectedFolder = data.folder
        dialog.accept()
        compare(page.controller.calls, data.calls || [data.call])
        compare(page.destination, data.destination || (data.dialog === "cleanup.sourceDialog" ? "" : "file:///mnt/old"))
    }

    function test_receiptFileDialog() {
        const page = makePage({ selectedMode: 7 })
        const dialog = item(page, "cleanup.migrationReceiptDialog")
        compare(dialog.nameFilters, ["迁移回执 (*.json)"])
        mouseClick(item(page, "cleanup.loadReceipt"))
        tryCompare(dialog, "visible", true)
        dialog.selectedFile = "file:///home/user/r.json"
        dialog.accept()
        compare(page.controller.calls, [["loadMigrationReceipt", "file:///home/user/r.json"]])
    }

    // ---- collecting while a scan updates the page ----

    Timer {
        id: steadyUpdates
        property var update: null
        interval: 100
        repeat: true
        onTriggered: update()
    }
    SignalSpy {
        id: collections
        signalName: "triggered"
    }

    // A scan updates faster than the collection waits; the updates must not
    // keep putting it off, whichever of them the page hears.
    function test_steadyUpdatesDoNotPutOffTheCollection_data() {
        return [
            { tag: "rule states", update: controller => controller.policiesChanged() },
            { tag: "rows", update: controller => { controller.rows = controller.rows.concat(rows(1, 0, 1)) } },
            { tag: "checks", update: controller => {
                const list = controller.rows.slice()
                list[0] = Object.assign({}, list[0], { checked: !list[0].checked })
                controller.rows = list
            } }
        ]
    }

    function test_steadyUpdatesDoNotPutOffTheCollection(data) {
        const page = makePage({ progress: 100, rows: rows(2, 0, 2) })
        collections.target = item(page, "cleanup.liveCollection")
        collections.clear()
        steadyUpdates.update = () => data.update(page.controller)
        steadyUpdates.start()
        collections.wait(20000)
        steadyUpdates.stop()
    }

    function test_analysisDialogShowsTheDetails() {
        const page = makePage({ progress: 100, rows: rows(1, 1, 1) })
        mouseClick(item(page, "cleanup.analysisDetails"))
        const dialog = item(page, "cleanup.analysisDialog")
        tryCompare(dialog, "opened", true)
        compare(inDialog(dialog, "cleanup.analysisText").text, "扫描范围：/home/user/.cache")
        dialog.close()
    }
}
