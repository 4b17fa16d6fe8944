import QtQuick
import QtMultimedia

// Fixture controllers for the review walk-through: the window's recovery,
// repair and cleanup pages read these in place of the real controllers, so
// that busy, paused and result states can be shown without real tasks.
// The program runs this document only from a file and folder that no one but
// its own user may write; keep them so (see tests/CMakeLists.txt).
QtObject {
    id: fixtures

    property bool recoveryOnly: false
    property string longPath: "file:///home/reviewer/" + "Recovered files/Projects/2026/".repeat(5)
                              + "Camera imports"

    // Stands in for the recovery controller with every member the recovery
    // page reads. The walk-through writes `busy`, `paused`, `progress`,
    // `recovering`, `recoveryProgress` and `recoveryMessage`; the texts follow
    // them as the real controller's would. Texts are kept in the source
    // language: the page shows controller texts through I18n.saved. The found
    // files are the real controller's, which the review mode fills with its
    // fixture rows, so that the list, its previews and the benchmarks agree.
    property QtObject recovery: QtObject {
        readonly property var _client: typeof clientController !== "undefined" && clientController
                                       ? clientController : null
        readonly property var _modeTitles: ["快速扫描", "深度扫描", "格式化恢复", "分区恢复", "删除扫描", "原始恢复",
                                            "加载扫描状态"]
        readonly property var _modeDescriptions: [
            "优先恢复最近删除的文件，适合误删后立即扫描。",
            "执行完整深度分析，适合文件系统受损或找不到目录结构。",
            "按卷元数据重建格式化后的目录和文件。",
            "先识别磁盘或镜像内的分区，再对目标分区执行格式化恢复。",
            "扫描文件系统删除标记，恢复被删除但尚未覆盖的文件。",
            "按文件头特征进行原始恢复，适合文件系统严重损坏场景。",
            "加载之前保存的扫描状态，继续勾选和恢复已发现文件。"
        ]

        // ---- written by the walk-through ----
        property bool busy: false
        property bool paused: false
        property int progress: 0
        property bool recovering: false
        property int recoveryProgress: 0
        property string recoveryMessage: ""

        // ---- scan sources ----
        property var devices: [
            { displayName: "Data", name: "D:/", kind: "卷", fileSystem: "NTFS", sizeText: "465.75 GB",
              sectorSize: 512, clusterSize: 4096, badge: "VOL", canScan: true, isVolume: true, isImage: false },
            { displayName: "Disk 1", name: "PhysicalDrive1", kind: "磁盘", fileSystem: "", sizeText: "931.51 GB",
              sectorSize: 512, clusterSize: 0, badge: "DSK", canScan: false, isVolume: false, isImage: false },
            { displayName: "camera-card.img", name: "/home/reviewer/Images/camera-card.img", kind: "镜像文件",
              fileSystem: "FAT32", sizeText: "1.88 GB", sectorSize: 512, clusterSize: 32768, badge: "IMG",
              canScan: true, isVolume: false, isImage: true }
        ]
        property int selectedDeviceIndex: 0
        property int scanMode: 1

        // ---- the scan ----
        readonly property bool canStop: busy
        readonly property bool stopping: false
        readonly property bool loadingScanState: busy && !recovering && scanMode === 6
        readonly property bool scanFailed: false
        readonly property bool canContinueScan: false
        readonly property string workflowModeText: _modeTitles[scanMode] || "扫描"
        readonly property string resultSourceName: devices.length > 0 ? devices[0].displayName : ""
        readonly property string phase: recovering && paused ? "扫描已暂停（恢复文件）"
                                        : busy && paused ? "扫描已暂停"
                                        : busy ? "扫描中"
                                        : progress === 100 ? "扫描完成" : "就绪"
        readonly property string statusMessage: busy && paused && !recovering ? "扫描已暂停，可继续扫描或停止任务。"
                                                : busy ? "正在启动%1任务。".arg(workflowModeText)
                                                : progress === 100
                                                  ? "%1 · 保留 %2 个文件，%3".arg(_saved("扫描完成")).arg(_fileCount)
                                                    .arg(_saved(totalSizeText))
                                                : "就绪"

        // The controller words the parts of a composed message in the language
        // in effect, as it does.
        function _saved(text) {
            return typeof languageController !== "undefined" && languageController
                   ? languageController.savedText(text) : text
        }

        // ---- figures, as the controller words them ----
        readonly property int _fileCount: resultModel && Number.isInteger(resultModel.count) ? resultModel.count : 0
        readonly property double _elapsedSeconds: progress > 0 ? 1.4 + 1.8 * progress : busy ? 1.4 : 0
        readonly property string elapsedText: "耗时 %1s".arg(_decimals(_elapsedSeconds, 1))
        readonly property string fileCountText: "发现 %1 个文件".arg(_fileCount)
        readonly property string totalSizeText: "占用 %1".arg(resultModel && resultModel.totalSizeText
                                                              ? resultModel.totalSizeText : "0 B")
        readonly property string remainingTimeText: {
            if (progress >= 100)
                return "预计剩余 0 秒"
            if (progress < 1 || _elapsedSeconds <= 0.2)
                return "预计剩余 --"
            const remaining = (100 - progress) * _elapsedSeconds / progress
            if (remaining >= 3600)
                return "预计剩余 %1 小时".arg(_decimals(remaining / 3600, 1))
            if (remaining >= 60)
                return "预计剩余 %1 分钟".arg(_decimals(remaining / 60, 1))
            return "预计剩余 %1 秒".arg(_decimals(remaining, 0))
        }
        // Decimals as the language in effect writes them.
        function _decimals(value, digits) {
            return Number(value).toLocaleString(Qt.locale(), 'f', digits)
        }

        // ---- found files and saving them ----
        readonly property var resultModel: _client && _client.resultModel ? _client.resultModel : emptyResults
        readonly property var previewSession: _client && _client.previewSession ? _client.previewSession : null
        // A list model, so that the pages' model connections find their signals.
        property QtObject emptyResults: ListModel {
            property int visibleCount: 0
            property int checkedCount: 0
            property string checkedSizeText: "0 B"
            property string totalSizeText: "0 B"
            signal selectionChanged()
        }
        readonly property bool canRecover: _fileCount > 0 && !recovering
        property bool recoveryCancelling: false
        onRecoveringChanged: {
            if (!recovering)
                recoveryCancelling = false
        }
        property var recoveryReceipt: ({})
        readonly property bool canSaveScanState: _fileCount > 0 && !recovering && (!busy || paused)
        readonly property bool savingScanState: false
        readonly property bool resultsInSavedState: false
        readonly property string stateSaveMessage: ""

        signal previewsAvailable()
        signal scanStateSaved(bool ok, string message)
        signal scanStateLoadFailed(string message)

        function modeDescription(mode) {
            return _modeDescriptions[mode >= 0 && mode <= 6 ? mode : 0]
        }
        function refreshDevices() {}
        function addImageFile(url) {}
        function addFolder(url) {}
        function restartAsAdministrator() { return false }
        function startScan(fileTypes) {
            busy = true
            paused = false
            progress = 0
        }
        function startSavedStateScan(url, fileTypes) {}
        function stopScan() { busy = false; paused = false }
        function pauseScan() { paused = true }
        function resumeScan() { paused = false }
        function continueScan() {}
        function cancelRecovery() {
            if (recovering)
                recoveryCancelling = true
        }
        function recoverCheckedFiles(url) {}
        function saveScanState(url) {}
        function recoverySaveInfo(url) {
            const model = resultModel
            const path = decodeURIComponent(String(url || "").replace(/^file:\/\//, ""))
            return { count: model.checkedCount || 0, bytes: model.checkedSize || 0,
                     sizeText: model.checkedSizeText || "0 B", directory: path, spaceKnown: false,
                     insufficient: false, error: "" }
        }
        // Previews and thumbnails are the real controller's, over the same files.
        function openContentPreview(row, autoplay) {
            if (_client && typeof _client.openContentPreview === "function")
                _client.openContentPreview(row, autoplay === true)
        }
        function clearContentPreview() {
            if (_client && typeof _client.clearContentPreview === "function")
                _client.clearContentPreview()
        }
        function setThumbnailViewport(firstRow, lastRow, maxEdge) {
            if (_client && typeof _client.setThumbnailViewport === "function")
                _client.setThumbnailViewport(firstRow, lastRow, maxEdge === undefined ? 320 : maxEdge)
        }
    }

    // ---- saving found files ----
    // The receipt the walk-through's receipt dialog shows: saved rows, a
    // failed row and a long name that elides in the middle.
    readonly property var sampleReceipt: ({
        total: 4, success: 3, failed: 1, cancelled: false,
        message: "恢复完成：成功 3 个，失败 1 个。",
        directory: "/home/reviewer/Recovered files",
        items: [
            { name: "Holiday Photo 2024.jpg", source: "D:/DCIM/", ok: true, message: "已保存",
              path: "/home/reviewer/Recovered files/Holiday Photo 2024.jpg" },
            { name: "report.txt", source: "D:/docs/", ok: true, message: "已保存",
              path: "/home/reviewer/Recovered files/report.txt" },
            { name: "Quarterly " + "planning notes and figures ".repeat(6) + "final.docx", source: "D:/docs/", ok: true,
              message: "已保存",
              path: "/home/reviewer/Recovered files/Quarterly " + "planning notes and figures ".repeat(6) + "final.docx" },
            { name: "wiped.bin", source: "D:/data/", ok: false, message: "读取源文件失败，源数据可能不完整。", path: "" }
        ]
    })
    Component.onCompleted: recovery.recoveryReceipt = sampleReceipt

    // Stands in for the cleanup controller with every member the cleanup
    // page and its panels read, its rows shaped as the controller's and its
    // texts in the source language. The review mode hands over a real result
    // list (`reviewCleanupRows`) that these rows fill, the page reading them
    // through its model. Invokables record their calls; checks
    // and mode changes take effect as the controller's would.
    property QtObject cleanup: QtObject {
        readonly property var _rowList: typeof reviewCleanupRows !== "undefined" && reviewCleanupRows
                                        ? reviewCleanupRows : null

        property bool busy: false
        property bool cancelling: false
        property bool cleaning: false
        property bool uninstalling: false
        readonly property bool canStop: busy
        property int selectedMode: 0
        property int progress: 0
        property bool progressKnown: true
        property string progressDetail: ""
        property string phase: ""
        property string statusMessage: ""
        property string resultKind: "clean"
        property bool includeAggressive: false
        property bool includeSystemCritical: false
        property string detectedText: "0 B"
        property string reclaimableText: "0 B"
        property string indexMaintenanceText: ""
        property string bytesFreedText: "0 B"
        property string scannedText: "0 项"
        property bool hasCleanPlan: false
        property string analysisText: ""
        readonly property bool supportsClean: selectedMode >= 0 && selectedMode <= 3
        readonly property bool supportsPath: [1, 4, 5, 7].indexOf(selectedMode) >= 0

        // ---- results ----
        readonly property var cleanupResultModel: _rowList ? _rowList.model : null
        property var plainRows: []
        // With a result list the rows live there and the page reads them
        // through its model; a copy of that list held here would make each
        // live batch copy every row before it. `resultItems` is then the rows
        // as last set, and checks are read from the list where they count.
        property var _setRows: []
        readonly property var resultItems: _rowList ? _setRows : plainRows
        property var categoryItems: []
        readonly property var duplicateResultModel: _panelModels ? _panelModels.duplicateResultModel : null
        readonly property var duplicateDirectoryModel: _panelModels ? _panelModels.duplicateDirectoryModel : null
        readonly property var diskAnalysisModel: _panelModels ? _panelModels.diskAnalysisModel : null

        // ---- policies, sources and slimming ----
        property var cleanupPolicies: []
        property var privacyOptions: []
        property string policyError: ""
        property var slimmingItems: []
        property var deepScanRoots: []
        property var diskRoots: []
        property var diskLocations: []
        property string selectedPath: "/home/reviewer"
        property var duplicateScanRoots: []
        property var installedApps: []
        property var uninstallPreview: ({})
        // A checked plan, as the migration confirmation shows it.
        property var migrationInfo: ({ ready: true, source: "/home/reviewer/.cache/thumbnails",
                                       target: "/media/reviewer/USB/Vemtra/thumbnails",
                                       backup: "/home/reviewer/.cache/thumbnails.ovk_backup_20260102-030405",
                                       size: "2.38 MB", canRollback: false })

        property var calls: []

        signal cleanScanCompleted()
        signal resultsChanged()
        signal cleanCategoriesChanged()
        signal policiesChanged()
        signal inputsChanged()
        signal slimmingChanged()
        signal appsChanged()
        signal migrationChanged()
        signal summaryChanged()

        onSelectedModeChanged: {
            policiesChanged()
            inputsChanged()
            resultsChanged()
        }

        function _record(name, args) { calls = calls.concat([[name].concat(args)]) }
        function setRows(rows, receipt) {
            resultKind = receipt ? "receipt" : "clean"
            if (_rowList) {
                _rowList.setRows(rows, receipt)
                _setRows = rows
            } else {
                plainRows = rows
            }
            cleanCategoriesChanged()
            resultsChanged()
        }
        function setCleanItemChecked(row, checked) {
            _record("setCleanItemChecked", [row, checked])
            if (busy || resultKind === "receipt")
                return
            if (_rowList) {
                _rowList.setChecked(row, checked)
            } else if (row >= 0 && row < plainRows.length && plainRows[row].selectable === true) {
                const rows = plainRows.slice()
                rows[row] = Object.assign({}, rows[row], { checked: checked })
                plainRows = rows
            }
        }
        function setAllCleanItemsChecked(checked) {
            _record("setAllCleanItemsChecked", [checked])
            if (busy || resultKind === "receipt")
                return
            if (_rowList)
                _rowList.setAllChecked(checked)
            else
                plainRows = plainRows.map(row => row.selectable === true ? Object.assign({}, row, { checked: checked })
                                                                         : row)
        }
        function selectedCleanDetails() {
            return (_rowList ? _rowList.rows : plainRows).filter(row => row.checked === true && row.selectable === true)
                .map(row => "%1 · %2 · %3\n%4".arg(row.title).arg(fixtures._saved(row.action))
                     .arg(fixtures._saved(row.risk)).arg(row.path))
                .join("\n\n")
        }
        function analysisDetails() { return analysisText }
        function analyze() { _record("analyze", []) }
        function cancel() { _record("cancel", []); busy = false }
        function cleanCurrentPlan() { _record("cleanCurrentPlan", []) }
        function setCleanupPolicyChecked(ruleId, checked) { _record("setCleanupPolicyChecked", [ruleId, checked]) }
        function setCleanupCategoryChecked(category, checked) {
            _record("setCleanupCategoryChecked", [category, checked])
        }
        function setPrivacyOption(id, checked) { _record("setPrivacyOption", [id, checked]) }
        function setDeepScanRoots(paths) { _record("setDeepScanRoots", [paths]) }
        function setSlimItemChecked(ruleId, checked) { _record("setSlimItemChecked", [ruleId, checked]) }
        function openSlimSystemTool(ruleId) { _record("openSlimSystemTool", [ruleId]) }
        function setPath(url) { _record("setPath", [String(url)]) }
        function setPathText(path) { _record("setPathText", [path]) }
        function setDuplicateScanRoots(paths) { _record("setDuplicateScanRoots", [paths]) }
        function setDuplicateOption(key, value) { _record("setDuplicateOption", [key, value]) }
        function deleteDuplicateFiles(paths) { _record("deleteDuplicateFiles", [paths]) }
        function refreshApps() { _record("refreshApps", []) }
        function prepareUninstall(id) { _record("prepareUninstall", [id]) }
        function uninstallApp(id) { _record("uninstallApp", [id]) }
        function openFile(path) { _record("openFile", [path]) }
        function revealFile(path) { _record("revealFile", [path]) }
        function copyFilePath(path) { _record("copyFilePath", [path]) }
        function showFileProperties(path) { _record("showFileProperties", [path]) }
        function prepareMigration(url) { _record("prepareMigration", [String(url)]) }
        function executeMigration() { _record("executeMigration", []) }
        function rollbackMigration() { _record("rollbackMigration", []) }
        function loadMigrationReceipt(url) { _record("loadMigrationReceipt", [String(url)]) }
        function modeDescription(mode) { return "" }

        // ---- disk analysis and duplicate inputs ----
        // The review mode's own disk and duplicate models, filled with a
        // made-up home; without them the panels read the plain lists.
        readonly property var _panelModels: typeof reviewCleanupModels !== "undefined" && reviewCleanupModels
                                            ? reviewCleanupModels : null
        property var extensionItems: _panelModels ? _panelModels.extensionItems
                                                  : [{ name: ".mp4", sizeText: "1.80 GB", ratio: 0.62, count: 1 },
                                                     { name: "<none>", sizeText: "5.00 KB", ratio: 0, count: 2 }]
        property var duplicateOptions: ({ maximum: "", patterns: "", recursive: true, hidden: false,
                                          readOnly: false, zeroByte: false })
        property string duplicateMinSizeText: "1 MB"
        property string duplicateKeepPolicy: "first"
        property bool duplicateSameNameOnly: false
        signal optionsChanged()
    }

    // ---- the cleanup stand-in's rows, as the controller words them ----
    readonly property string _cache: "/home/reviewer/.cache"
    function _rule(id, title, category, path, patterns, risk, action, checked, scanState, scanText) {
        return { id: id, title: title, category: category, path: path, patterns: patterns, risk: risk,
                 action: action, checked: checked, scanState: scanState, scanText: scanText, scanCount: 0,
                 scanBytes: 0 }
    }
    function _group(category, title, rules) {
        const selected = rules.filter(rule => rule.checked).length
        const scanning = rules.some(rule => rule.scanState === "scanning")
        return { category: category, title: title, rules: rules, selectedCount: selected, scanning: scanning,
                 checkState: selected === 0 ? 0 : selected === rules.length ? 2 : 1,
                 scanText: rules.some(rule => rule.scanState !== "") ? (scanning ? "正在扫描…" : "扫描完成") : "" }
    }
    // scanned: "" before a scan, "scanning" while one runs, "complete" after.
    function _policies(mode, scanned) {
        const state = (running, found) => scanned === "" ? ["", ""]
                                       : scanned === "scanning" && running ? ["scanning", "正在扫描…"]
                                       : ["complete", found]
        const rule = (id, title, category, path, patterns, risk, action, checked, running, found) => {
            const scan = state(running, found)
            return _rule(id, title, category, path, patterns, risk, action, checked, scan[0], scan[1])
        }
        if (mode === 2)
            return [
                _group("browser-cache", "浏览器缓存", [
                    rule("linux.browser.firefox.cache", _saved("Firefox 浏览器缓存"), "browser-cache",
                         _cache + "/mozilla/firefox/*/cache2", "*", "常规", "删除", true, true, "1 项 · 18.40 MB"),
                    rule("linux.browser.chromium.cache", _saved("Chromium 浏览器缓存"), "browser-cache",
                         _cache + "/chromium/*/Cache\n" + _cache + "/chromium/*/Code Cache", "*", "常规", "删除", true,
                         false, "未发现")]),
                _group("privacy-traces", "隐私痕迹", [
                    rule("linux.privacy.recent-files", _saved("最近打开的文件记录"), "privacy-traces",
                         "/home/reviewer/.local/share/recently-used.xbel", "", "常规", "删除", true, false,
                         "1 项 · 12.00 KB"),
                    rule("linux.privacy.shell-history", _saved("命令行历史记录"), "privacy-traces",
                         "/home/reviewer/.bash_history\n/home/reviewer/.zsh_history\n/home/reviewer/.python_history",
                         "", "激进", "删除", false, false, "未发现")])
            ]
        const groups = [
            _group("system-cache", "系统垃圾", [
                rule("linux.thumbnails", _saved("缩略图缓存"), "system-cache", _cache + "/thumbnails", "*.png", "安全",
                     "删除", true, false, "2 项 · 2.38 MB"),
                rule("linux.tmp.old", _saved("过期临时文件"), "system-cache", "/tmp\n/var/tmp", "*", "激进", "删除",
                     mode === 1, true, "1 项 · 96.00 MB")]),
            _group("browser-cache", "浏览器缓存", [
                rule("linux.browser.firefox.cache", _saved("Firefox 浏览器缓存"), "browser-cache",
                     _cache + "/mozilla/firefox/*/cache2", "*", "常规", "删除", true, true, "1 项 · 18.40 MB")]),
            _group("trash", "回收站", [
                rule("linux.trash", _saved("回收站"), "trash",
                     "/home/reviewer/.local/share/Trash/files\n/home/reviewer/.local/share/Trash/info", "*", "常规",
                     "删除", true, false, "未发现")])
        ]
        if (mode === 1)
            groups.push(_group("logs", "诊断日志", [
                rule("linux.user.rotated-logs", _saved("已轮转的用户日志"), "logs",
                     "/home/reviewer/.local/state\n/home/reviewer/.local/share/xorg\n" + _cache, "*.log.*, *.old",
                     "常规", "删除", true, false, "未发现")]))
        return groups
    }
    function _item(title, category, categoryText, path, directoryPath, size, sizeText, risk, selectable, checked, reason) {
        return { title: _saved(title), ruleId: "", category: category, categoryText: categoryText, path: path,
                 sourceRoot: directoryPath, directoryPath: directoryPath, size: size, sizeText: _saved(sizeText),
                 sizeKnown: true, sizePartial: false, risk: risk, action: "删除", reason: reason,
                 selectable: selectable, checked: checked, indexMaintenance: false }
    }
    // Two folders, a row outside any folder and an aggressive row that the
    // risk options leave unselectable.
    function _foundRows(mode) {
        const thumbnails = _cache + "/thumbnails/large"
        const rows = [
            _item("缩略图缓存", "system-cache", "系统垃圾", thumbnails + "/e3b0c44298fc1c14.png", thumbnails,
                  1258291, "1.20 MB", "安全", true, true, ""),
            _item("缩略图缓存", "system-cache", "系统垃圾", thumbnails + "/a7ffc6f8bf1ed766.png", thumbnails,
                  1237319, "1.18 MB", "安全", true, true, ""),
            _item("Firefox 浏览器缓存", "browser-cache", "浏览器缓存",
                  _cache + "/mozilla/firefox/k2v1x9.default-release/cache2/entries/" + "C90D".repeat(10),
                  _cache + "/mozilla/firefox/k2v1x9.default-release/cache2", 19293798, "18.40 MB", "常规", true, true,
                  ""),
            _item("剪贴板当前内容", "privacy-traces", "隐私痕迹", "clipboard", "", 0, "待系统评估", "安全", true, false, ""),
            _item("过期临时文件", "system-cache", "系统垃圾", "/tmp/build-cache.tar", "/tmp", 100663296,
                  "96.00 MB", "激进", false, false, "未执行（风险或范围限制）")
        ]
        if (mode === 1)
            rows.push(_item("已轮转的用户日志", "logs", "诊断日志", "/home/reviewer/.local/state/app/app.log.1",
                            "/home/reviewer/.local/state", 524288, "512.00 KB", "常规", true, true, ""))
        return rows
    }
    function _categoryItems(mode) {
        return _policies(mode, "").map(group => ({
            category: group.category, title: group.title,
            count: _foundRows(mode).filter(row => row.category === group.category).length }))
            .concat(mode === 2 ? [] : [{ category: "privacy-traces", title: "隐私痕迹", count: 1, sizeText: "0 B" }])
    }
    readonly property var _receiptRows: [
        { title: _saved("缩略图缓存"), path: _cache + "/thumbnails/large/e3b0c44298fc1c14.png", sizeText: "1.20 MB",
          ok: true, skipped: false, message: "" },
        { title: _saved("缩略图缓存"), path: _cache + "/thumbnails/large/a7ffc6f8bf1ed766.png", sizeText: "1.18 MB",
          ok: true, skipped: false, message: "" },
        { title: _saved("Firefox 浏览器缓存"), path: _cache + "/mozilla/firefox/k2v1x9.default-release/cache2/entries/C90D",
          sizeText: "0 B", ok: false, skipped: false, message: _saved("权限不足，需要 root 权限") },
        { title: _saved("剪贴板当前内容"), path: "clipboard", sizeText: "0 B", ok: true, skipped: true,
          message: _saved("该项仅用于报告，已跳过") }
    ]
    // The receipt's outcomes as the controller counts them.
    readonly property var _receiptGroups: [
        { category: "success", title: "成功", count: 2 },
        { category: "failed", title: "失败", count: 1 },
        { category: "skipped", title: "跳过", count: 1 }
    ]
    readonly property var _privacyOptions: [
        { id: "NoRecentDocsHistory", title: "不记录最近打开的文档", checked: true },
        { id: "ClearRecentDocsOnExit", title: "注销时清除最近文档记录", checked: false },
        { id: "NoInstrumentation", title: "不记录应用运行统计", checked: true }
    ]
    readonly property var _diskRoots: [
        { path: "/", rootPath: "/", name: "system", displayName: "system (/)", totalBytes: 256060514304,
          freeBytes: 115871055872, usedBytes: 140189458432, totalText: "238.47 GB", freeText: "107.91 GB",
          usedText: "130.56 GB", fileSystem: "ext4", freePercent: 45.25 },
        { path: "/media/reviewer/USB", rootPath: "/media/reviewer/USB", name: "USB", displayName: "USB (/media/reviewer/USB)",
          totalBytes: 31914983424, freeBytes: 30601641984, usedBytes: 1313341440, totalText: "29.72 GB",
          freeText: "28.50 GB", usedText: "1.22 GB", fileSystem: "", freePercent: 95.88 }
    ]
    function _slimRow(id, title, path, sizeText, recommendation, selectable, checkState, count, systemAction,
                      description) {
        return { id: id, title: title, path: path, sizeText: sizeText, scanState: "complete",
                 recommendation: recommendation, selectable: selectable, checkState: checkState, scanChecked: true,
                 count: count, systemAction: systemAction, description: description, category: "system-slimming",
                 patterns: "*", risk: "系统关键", action: "系统工具", bytes: 0 }
    }
    readonly property var _slimmingRows: [
        _slimRow("linux.slim.journal", _saved("系统日志"), "/var/log/journal", "1.50 GB", "系统工具处理", false, 0, 12,
                 "disk-cleanup", "此项由系统或安装器管理，不能把目录占用直接视为可释放空间。"),
        _slimRow("linux.apt.archives", _saved("已下载的软件包文件"), "/var/cache/apt/archives", "412.30 MB", "可清理候选", true,
                 2, 38, "", "仅清理符合规则和保留期限的缓存或归档日志，不删除目录本身。正在使用的文件可能无法删除，实际结果以回执为准。"),
        _slimRow("linux.slim.docs", _saved("软件包文档"), "/usr/share/doc", "286.04 MB", "建议保留", false, 0, 0, "",
                 "此项由系统或安装器管理，不能把目录占用直接视为可释放空间。")
    ]

    // Puts the cleanup stand-in into one mode's state; `view` names what the
    // page shows: "idle", "scanning", "results", "cleaning" or "receipt".
    function _cleanupView(cleanupPage, mode, view) {
        const c = cleanup
        cleanupPage.controller = c
        c.busy = false
        c.selectedMode = mode
        const scanning = view === "scanning"
        const found = view !== "idle"
        c.busy = scanning || view === "cleaning"
        c.cancelling = false
        c.cleaning = view === "cleaning"
        c.uninstalling = false
        c.progress = view === "idle" ? 0 : scanning ? 37 : view === "cleaning" ? 64 : 100
        c.progressKnown = !scanning
        c.progressDetail = scanning ? "已发现 5 项，正在统计总量" : view === "cleaning" ? "当前阶段：3 / 5" : ""
        c.phase = view === "idle" ? "就绪" : scanning ? (mode === 3 ? "正在分析" : "正在匹配清理规则")
                : view === "cleaning" ? (mode === 3 ? "正在瘦身" : "正在执行清理") : view === "receipt" ? _saved("清理完成，部分项目失败")
                : mode === 3 ? "分析完成" : "扫描完成"
        c.statusMessage = view === "idle" ? "安全、快速地扫描临时文件、回收站、浏览器缓存等日常垃圾。"
                        : view === "receipt" ? _saved("清理执行完毕：成功 %1 项，跳过 %2 项，失败 %3 项，已释放 %4。%5")
                                                   .arg(2).arg(1).arg(1).arg("2.38 MB")
                                                   .arg([_saved("失败原因：%1。").arg(_saved("权限不足，需要 root 权限")),
                                                         _saved("跳过原因：%1。").arg(_saved("该项仅用于报告，已跳过"))].join(" "))
                        : scanning ? "正在分析清理项" : view === "cleaning" ? "正在执行清理" : "一键清理扫描完成，共发现 5 个候选项、117.16 MB，预计可清理 20.78 MB。"
        c.detectedText = found ? "117.16 MB" : "0 B"
        c.reclaimableText = found ? "20.78 MB" : "0 B"
        c.indexMaintenanceText = ""
        c.bytesFreedText = view === "receipt" ? "2.38 MB" : "0 B"
        c.scannedText = found ? "5 项" : "0 项"
        c.hasCleanPlan = view === "results"
        // Worded as the controller's analysis details are.
        c.analysisText = [_saved("候选文件总大小：%1\n预计可清理：%2\n仅报告 / 需单独处理：%3")
                              .arg("117.16 MB").arg("20.78 MB").arg("96.38 MB"),
                          _saved("%1（可清理）\n%2").arg(_saved("缩略图缓存")).arg(_cache + "/thumbnails") + "\n2.38 MB",
                          _saved("%1（可清理）\n%2").arg(_saved("Firefox 浏览器缓存"))
                              .arg(_cache + "/mozilla/firefox/k2v1x9.default-release/cache2") + "\n18.40 MB"].join("\n\n")
        c.cleanupPolicies = _policies(mode, view === "idle" ? "" : scanning ? "scanning" : "complete")
        c.privacyOptions = mode === 2 ? _privacyOptions : []
        c.policyError = ""
        c.diskRoots = _diskRoots
        c.deepScanRoots = ["/", "/home/reviewer/Projects"]
        c.slimmingItems = mode === 3 ? _slimmingRows.map(row => view === "idle" ? Object.assign({}, row, {
            scanState: "", sizeText: "—", count: 0, selectable: false, checkState: 0 }) : row) : []
        c.categoryItems = view === "receipt" ? _receiptGroups : found ? _categoryItems(mode) : []
        c.setRows(view === "receipt" ? _receiptRows : found && !(scanning && mode === 3) ? _foundRows(mode) : [],
                  view === "receipt")
        c.policiesChanged()
        c.inputsChanged()
        c.slimmingChanged()
        cleanupPage.policyTab = view === "idle" || scanning
        cleanupPage.groupByDirectory = true
        cleanupPage.category = ""
        cleanupPage.directory = ""
    }

    function _cleanupState(cleanupPage, mode, busy) {
        _cleanupView(cleanupPage, mode, mode >= 4 ? "idle" : busy ? "scanning" : "results")
        cleanup.busy = busy
    }

    // The cleaning modes' states, numbered from 0; an empty name past the last.
    function cleanupReviewState(index, cleanupPage, window) {
        const names = ["cleanup-idle", "cleanup-scanning", "cleanup-results", "cleanup-results-category",
                       "cleanup-cleaning", "cleanup-receipt", "cleanup-analysis-dialog", "cleanup-deep-sources",
                       "cleanup-deep-results", "cleanup-privacy", "cleanup-slimming-policies",
                       "cleanup-slimming-results"]
        if (index < 0 || index >= names.length)
            return ""
        const name = names[index]
        window.currentPage = 3
        const mode = name.startsWith("cleanup-deep") ? 1 : name === "cleanup-privacy" ? 2
                   : name.startsWith("cleanup-slimming") ? 3 : 0
        const view = { "cleanup-idle": "idle", "cleanup-scanning": "scanning", "cleanup-cleaning": "cleaning",
                       "cleanup-receipt": "receipt", "cleanup-deep-sources": "idle",
                       "cleanup-slimming-policies": "idle" }[name] || "results"
        _cleanupView(cleanupPage, mode, view)
        if (name === "cleanup-idle")
            cleanupPage.reviewPolicies()
        else if (name === "cleanup-results-category")
            cleanupPage.category = "system-cache"
        else if (name === "cleanup-cleaning")
            cleanupPage.policyTab = false
        else if (name === "cleanup-analysis-dialog")
            cleanupPage.reviewDialog("analysis")
        else if (name === "cleanup-privacy")
            cleanupPage.policyTab = true
        return name
    }

    // Stands in for the repair controller with every member the repair page
    // and its preview panel read; its invokables only record their calls.
    // Texts are in the source language, as the controller publishes them.
    property QtObject repair: QtObject {
        property bool busy: false
        readonly property bool canStop: busy
        property bool exporting: false
        property int progress: 0
        property string phase: busy ? (exporting ? "正在保存修复文件" : "执行中") : "就绪"
        property string statusMessage: "请选择文件开始数据修复。"
        property string inputPath: ""
        property string samplePath: ""
        property string batchRoot: ""
        property string resultTitle: ""
        property bool resultOk: true
        property string resultMessage: "尚未执行修复任务。"
        property bool resultPartial: false
        property string scannedText: "已检查 0"
        property string repairedText: "已修复 0"
        property string failedText: "失败 0"
        property var counterTexts: ["已检查 0", "已修复 0", "部分修复 0", "未改动 0", "失败 0", "已跳过 0"]
        property string outputBytesText: "0 B"
        property string primaryOutputName: ""
        property var itemRows: []
        property var artifactRows: []
        property var findingRows: []
        property var actionRows: []
        readonly property bool hasOutputs: artifactRows.length > 0
        readonly property int unsavedOutputs: artifactRows.length
        property string previewKind: "none"
        property string previewUrl: ""
        property string previewTitle: "暂无预览"
        property string previewText: ""
        property var previewPageUrls: []
        property bool previewBusy: false
        property bool hasPreview: false
        property var capabilities: []
        readonly property MediaPlayer previewPlayer: MediaPlayer {}
        property var calls: []

        signal resultsChanged()

        function _record(name, args) { calls = calls.concat([[name].concat(args)]) }
        function setInputFile(url) { _record("setInputFile", [String(url)]) }
        function setSampleFile(url) { _record("setSampleFile", [String(url)]) }
        function setBatchRoot(url) { _record("setBatchRoot", [String(url)]) }
        function clearSample() { _record("clearSample", []) }
        function analyze(category) { _record("analyze", [category]) }
        function repair(category, mode, extractPreview, overwrite) {
            _record("repair", [category, mode, extractPreview, overwrite])
        }
        function batchAnalyze(include, exclude, recursive) { _record("batchAnalyze", [include, exclude, recursive]) }
        function batchRepair(mode, include, exclude, recursive, extractPreview, overwrite) {
            _record("batchRepair", [mode, include, exclude, recursive, extractPreview, overwrite])
        }
        function enhance(profile, provider, dryRun, overwrite) { _record("enhance", [profile, provider, dryRun, overwrite]) }
        function preparePreview(index) { _record("preparePreview", [index === undefined ? -1 : index]) }
        function releasePreview() { _record("releasePreview", []) }
        function saveOutputsTo(url, index) { _record("saveOutputsTo", [String(url), index]) }
        function saveUnsavedOutputsTo(url) { _record("saveUnsavedOutputsTo", [String(url)]) }
        function savePrimaryOutputTo(url) { _record("savePrimaryOutputTo", [String(url)]) }
        function cancel() { _record("cancel", []); busy = false }
    }

    function _saved(text) {
        return typeof languageController !== "undefined" && languageController ? languageController.savedText(text)
                                                                                : text
    }

    readonly property string _photo: "/home/reviewer/Pictures/broken-photo.jpg"
    readonly property string _picture: "qrc:/qt/qml/Ostrevo/qml/assets/ui/vemtra-logo.png"
    readonly property var _repairedItem: ({
        name: "broken-photo.jpg", path: "", category: "图片", format: "jpg", mode: "快速修复", ok: true,
        status: "已修复", message: "", confidence: "92%", inputSize: "182.40 KB",
        outputSize: "182.42 KB", artifactPath: "", artifactIndex: 0 })
    readonly property var _documentItem: ({
        name: "季度报告 2026.pdf", path: "", category: "文档", format: "pdf", mode: "仅分析", ok: true,
        status: "发现损坏：文件索引缺失", message: "文件索引缺失", confidence: "88%", inputSize: "64.20 KB",
        outputSize: "0 B", artifactPath: "" })
    readonly property var _outputs: [
        { name: "broken-photo_repaired.jpg", path: "", role: "repaired photo", kindToken: "repaired-photo",
          format: "jpg", size: "182.42 KB", artifactIndex: 0 },
        { name: "broken-photo_repaired_preview.jpg", path: "", role: "repaired photo", kindToken: "repaired-photo",
          format: "jpg", size: "24.10 KB", artifactIndex: 1 }
    ]
    readonly property var _findings: [
        { severity: "警告", kind: "文件结束结构缺失", message: "文件结束结构缺失", repairable: "可修复",
          confidence: "90%", offset: "186778", length: "0" }
    ]
    readonly property var _actions: [
        { name: "补全文件结尾", message: "已完成此修复步骤：补全文件结尾", affected: "2 B" }
    ]

    // Puts the repair stand-in into a finished run's state.
    function _repairResult(title, ok, message, items, outputs) {
        repair.busy = false
        repair.exporting = false
        repair.progress = 100
        repair.inputPath = _photo
        repair.resultTitle = title
        repair.resultOk = ok
        repair.resultMessage = message
        repair.itemRows = items
        repair.artifactRows = outputs
        repair.findingRows = _findings
        repair.actionRows = _actions
        repair.statusMessage = message.split("\n")[0]
        repair.previewKind = "none"
        repair.previewUrl = ""
        repair.previewText = ""
        repair.previewPageUrls = []
        repair.hasPreview = false
        repair.resultsChanged()
    }

    function _repairState(repairPage, tab, busy, outputs) {
        if (outputs)
            _repairResult("修复完成", true, "任务完成，已生成修复产物。", [_repairedItem], _outputs)
        else
            _repairResult(busy ? "执行中" : "", true, busy ? "" : "尚未执行修复任务。", [], [])
        repair.busy = busy
        repair.progress = busy ? 35 : 0
        repair.inputPath = outputs || busy ? _photo : ""
        repairPage.controller = repair
        repairPage.tab = tab
        repairPage.outputTab = 0
    }

    // The repair page's result, preview, batch, failure and saving states,
    // numbered from 0; an empty name past the last.
    function repairReviewState(index, repairPage) {
        const names = ["repair-result-items", "repair-result-diagnosis", "repair-result-outputs",
                       "repair-preview-image", "repair-preview-pages", "repair-preview-text",
                       "repair-preview-audio", "repair-preview-none", "repair-batch-result", "repair-failed",
                       "repair-saving"]
        if (index < 0 || index >= names.length)
            return ""
        const name = names[index]
        repairPage.controller = repair
        repairPage.tab = name === "repair-batch-result" ? 4 : 0
        _repairResult("修复完成", true, "任务完成，已生成修复产物。", [_repairedItem], _outputs)
        repairPage.outputTab = ["repair-result-diagnosis"].indexOf(name) >= 0 ? 1
                             : name === "repair-result-outputs" ? 2
                             : name.startsWith("repair-preview") ? 3 : 0
        if (name.startsWith("repair-preview")) {
            repair.hasPreview = name !== "repair-preview-none"
            repair.previewKind = { "repair-preview-image": "image", "repair-preview-pages": "document",
                                   "repair-preview-text": "document", "repair-preview-audio": "audio",
                                   "repair-preview-none": "none" }[name]
            repair.previewUrl = name === "repair-preview-image" ? _picture : ""
            repair.previewPageUrls = name === "repair-preview-pages" ? [_picture, _picture, _picture] : []
            // The slides' own words, each under the heading the controller gives it.
            repair.previewText = name === "repair-preview-text"
                ? ["季度回顾：修复后的演示文稿", "目标与进度", "下一步计划"]
                      .map((words, index) => _saved("幻灯片 %1\n%2").arg(index + 1).arg(words)).join("\n\n") : ""
            repair.resultsChanged()
        } else if (name === "repair-batch-result") {
            repair.resultTitle = "批量任务完成"
            repair.batchRoot = "/home/reviewer/Pictures/Camera imports"
            repair.scannedText = "已检查 5"
            repair.repairedText = "已修复 2"
            repair.failedText = "失败 1"
            repair.counterTexts = ["已检查 5", "已修复 2", "部分修复 1", "未改动 1", "失败 1", "已跳过 2"]
            repairPage.reviewPatterns("*.jpg，*.mp4;*.pdf", "*.tmp")
        } else if (name === "repair-failed") {
            repair.resultTitle = "修复未完成"
            repair.resultOk = false
            // The controller words each line in the language in effect.
            repair.resultMessage = ["图像扫描数据缺失", "图像数据不完整或已损坏，无法解码。", "正常样本与待修复文件不匹配",
                                    "处理失败：文件头缺失"].map(_saved).join("\n")
            repair.itemRows = [Object.assign({}, _repairedItem, { status: "失败", ok: false, artifactIndex: -1,
                                                                   message: "处理失败：文件头缺失" })]
            repair.artifactRows = []
            repair.statusMessage = _saved("图像扫描数据缺失")
            repair.resultsChanged()
        } else if (name === "repair-saving") {
            repair.busy = true
            repair.exporting = true
            repair.progress = 40
            repair.statusMessage = "正在保存修复文件"
        }
        return name
    }

    // ---- installed software and folder migration ----
    // Programs with and without a size, an icon and an uninstall command, a
    // long name and path, and a program folder of the other kind.
    readonly property var _apps: [
        { id: "{5D1C-PHOTO}", name: "Photo Studio", version: "24.2.1", publisher: "Bright Labs",
          installLocation: "/usr/share", estimatedSize: 734003200, sizeKnown: true,
          source: "windows-registry", systemComponent: false, canUninstall: true,
          iconSource: "qrc:/qt/qml/Ostrevo/qml/assets/ui/vemtra-appicon.png" },
        { id: "notes", name: "Field Notes", version: "", publisher: "", installLocation: "",
          estimatedSize: 0, sizeKnown: false, source: "windows-registry", systemComponent: false,
          canUninstall: true, iconSource: "" },
        { id: "archiver", name: "Archive Manager " + "with a very long product name ".repeat(3), version: "9.1",
          publisher: "Open Tools Cooperative", installLocation: "/opt/" + "archive-manager/".repeat(8) + "bin",
          estimatedSize: 15728640, sizeKnown: true, source: "windows-registry", systemComponent: false,
          canUninstall: false, iconSource: "" },
        { id: "portable", name: "Portable Editor", version: "1.0", publisher: "Quill",
          installLocation: "/home/reviewer/Applications/Portable Editor", estimatedSize: 2048,
          sizeKnown: true, source: "application-folder", systemComponent: false, canUninstall: true,
          iconSource: "" }
    ]
    readonly property var _migrationPlan: ({
        ready: true, source: "/home/reviewer/Games", target: "/media/reviewer/Data/Games",
        backup: "/home/reviewer/Games.ovk_backup_20260312-094512", size: "18.42 GB", canRollback: false })

    // The installed-software and folder migration panels' states, numbered
    // from 0; an empty name past the last.
    function cleanupToolState(index, cleanupPage) {
        const names = ["cleanup-apps", "cleanup-apps-uninstalling", "cleanup-migration-plan",
                       "cleanup-migration-receipt"]
        if (index < 0 || index >= names.length)
            return ""
        const name = names[index]
        const apps = index <= 1
        _cleanupState(cleanupPage, apps ? 6 : 7, index === 1)
        cleanup.uninstalling = index === 1
        cleanup.installedApps = _apps
        cleanup.selectedPath = "/home/reviewer/Games"
        cleanup.phase = ["软件枚举完成", "正在卸载软件", "计划就绪", "迁移完成"][index]
        cleanup.statusMessage = index === 1 ? "已启动软件卸载器，请在卸载器窗口中完成操作。"
                              : index === 2 ? "计划已生成。确认后复制、SHA-256 校验、备份源目录并创建链接。"
                              : index === 3 ? "复制和校验完成，原路径已链接到目标目录。源备份保留，可回滚。"
                              : "共 4 款软件，已知估算体积 715.00 MB。点击列标题排序；卸载前会说明将如何移除并请你确认。"
        cleanup.migrationInfo = index === 3
            ? Object.assign({}, _migrationPlan, { ready: false, canRollback: true, copied: true, verified: true,
                                                  linked: true,
                                                  receiptPath: "/home/reviewer/.local/share/Vemtra/migrations/"
                                                               + "20260312-094702-118.json" })
            : _migrationPlan
        cleanup.progress = index === 1 ? 0 : 100
        cleanup.progressKnown = index !== 1
        cleanupPage.destination = index >= 2 ? "file:///media/reviewer/Data" : ""
        cleanupPage.selectedApp = index === 1 ? _apps[0] : ({})
        cleanup.appsChanged()
        cleanup.migrationChanged()
        return name
    }

    // Twelve states of the pages and the window, numbered 0 to 11.
    function selectState(index, cleanupPage, repairPage, window) {
        switch (index) {
        case 0: window.currentPage = 3; _cleanupState(cleanupPage, 0, true); return "fixture-cleanup-analyzing"
        case 1: window.currentPage = 3; _cleanupState(cleanupPage, 0, false); return "fixture-cleanup-results"
        case 2: window.currentPage = 3; _cleanupState(cleanupPage, 1, false); return "fixture-cleanup-deep"
        case 3: window.currentPage = 3; _cleanupState(cleanupPage, 2, false); return "fixture-cleanup-privacy"
        case 4: window.currentPage = 3; _cleanupState(cleanupPage, 3, true); return "fixture-cleanup-slimming"
        case 5: window.currentPage = 3; _cleanupState(cleanupPage, 4, false); return "fixture-cleanup-disk"
        case 6: window.currentPage = 2; _repairState(repairPage, 0, false, true); return "fixture-repair-results"
        case 7: window.currentPage = 2; _repairState(repairPage, 1, true, false); return "fixture-repair-running"
        case 8: window.currentPage = 2; _repairState(repairPage, 2, false, false); return "fixture-repair-empty"
        case 9:
            window.currentPage = 2
            _repairState(repairPage, 3, false, false)
            _repairResult("智能分析完成", true, "分析完成，已返回结构诊断。", [_documentItem], [])
            repair.inputPath = "/home/reviewer/Documents/季度报告 2026.pdf"
            return "fixture-repair-documents"
        case 10: window.requestExit(); return "fixture-exit-confirm"
        case 11:
            _cleanupState(cleanupPage, 0, false)
            _repairState(repairPage, 0, false, false)
            window.currentPage = 0
            return "fixture-home"
        }
        return ""
    }
    // ---- disk analysis and duplicate panels ----
    function _findItem(root, objectName) {
        if (!root)
            return null
        if (root.objectName === objectName)
            return root
        const children = root.children || []
        for (let i = 0; i < children.length; ++i) {
            const found = _findItem(children[i], objectName)
            if (found)
                return found
        }
        return null
    }

    readonly property var _reviewLocations: [{ name: "桌面", path: "/home/reviewer/Desktop" },
                                             { name: "文档", path: "/home/reviewer/Documents" },
                                             { name: "下载", path: "/home/reviewer/Downloads" }]

    // The disk analysis views and the duplicate groups, numbered from 0; an
    // empty name past the last.
    function panelReviewState(index, cleanupPage, window) {
        const names = ["cleanup-disk-files", "cleanup-disk-folders", "cleanup-disk-types", "cleanup-duplicates"]
        if (index < 0 || index >= names.length)
            return ""
        const name = names[index]
        const duplicates = name === "cleanup-duplicates"
        const c = cleanup
        window.currentPage = 3
        _cleanupView(cleanupPage, duplicates ? 5 : 4, "idle")
        if (c._panelModels)
            c._panelModels.reset()
        c.diskLocations = _reviewLocations
        c.selectedPath = "/home/reviewer"
        c.progress = 100
        c.scannedText = duplicates ? "42 项" : "18 项"
        if (duplicates) {
            c.duplicateScanRoots = ["/home/reviewer/Pictures", "/home/reviewer/Downloads", "/home/reviewer/Desktop"]
            c.phase = "重复文件扫描完成"
            c.statusMessage = "重复文件扫描完成，扫描 42 个文件，发现 3 组重复，可释放 644.39 MB。"
            c.reclaimableText = "644.39 MB"
        } else {
            c.phase = "分析完成"
            c.statusMessage = "分析完成，共 18 个文件、12 个目录，逻辑大小 4.12 GB；跳过 0 项。"
            c.reclaimableText = "4.12 GB"
        }
        c.inputsChanged()
        c.resultsChanged()
        if (duplicates) {
            const panel = _findItem(cleanupPage, "duplicate.panel")
            if (panel)
                panel.showOptions = true
            return name
        }
        const panel = _findItem(cleanupPage, "disk.panel")
        if (panel) {
            panel.view = { "cleanup-disk-files": 0, "cleanup-disk-folders": 1, "cleanup-disk-types": 2 }[name]
            panel.showTree = name === "cleanup-disk-folders" && !!c.diskAnalysisModel
            if (panel.showTree) {
                // The tree open two levels, the list inside the videos folder.
                const tree = c.diskAnalysisModel.directoryModel
                for (let row = 0; row < tree.rowCount(); ++row) {
                    if (tree.data(tree.index(row, 0), 256).path === "/home/reviewer/Documents") {
                        tree.toggle(row)
                        break
                    }
                }
                c.diskAnalysisModel.navigate("/home/reviewer/Videos")
            }
        }
        return name
    }
}
