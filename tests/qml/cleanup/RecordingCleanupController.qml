import QtQuick
import Ostrevo
import VemtraTest

// The cleanup controller's QML interface, every member it has (a test holds
// the list against the controller's own). Invokables record their calls as
// [name, arguments...]. The result rows live in a real result list
// (`rowList`, a CleanupRows host, or one of its own fed from `rows`), so the
// page reads them through the controller's result model, and checks go
// through the controller's rules.
QtObject {
    id: standIn

    // ---- what only a test drives ----
    property var rowList: ownRows
    // Rows handed to the stand-in's own result list.
    property var rows: []
    // What analysisDetails() answers.
    property string details: "扫描范围：/home/user/.cache"
    property var calls: []
    readonly property QtObject _ownRows: CleanupRows { id: ownRows }

    // ---- the controller's members ----
    property var migrationInfo: ({})
    property var capabilities: []
    property int selectedMode: 0
    property bool busy: false
    property bool cancelling: false
    property bool uninstalling: false
    property bool cleaning: false
    property int progress: 0
    property var progressKnown: true
    property string progressDetail: ""
    property string phase: ""
    property string statusMessage: ""
    property string selectedPath: ""
    property var duplicateScanRoots: ["/home/user"]
    property var duplicateResultModel: null
    property var duplicateDirectoryModel: null
    property var duplicateOptions: ({})
    property var deepScanRoots: ["/"]
    property var includeAggressive: false
    property var includeSystemCritical: false
    property string duplicateMinSizeText: "1 MB"
    property string duplicateKeepPolicy: "first"
    property bool duplicateSameNameOnly: false
    property string reclaimableText: "0 B"
    property string detectedText: "0 B"
    property string indexMaintenanceText: ""
    property string bytesFreedText: "0 B"
    property string scannedText: "0 项"
    property string targetCountText: ""
    property string resultKind: "clean"
    property var hasCleanPlan: false
    readonly property bool supportsClean: selectedMode >= CleanupMode.OneClick && selectedMode <= CleanupMode.Slim
    readonly property bool supportsPath: [CleanupMode.Deep, CleanupMode.Disk, CleanupMode.Duplicate,
                                          CleanupMode.Migration].indexOf(selectedMode) >= 0
    readonly property var resultItems: rowList ? rowList.rows : []
    readonly property var cleanupResultModel: rowList ? rowList.model : null
    property var categoryItems: []
    property var cleanupPolicies: []
    property var slimmingItems: []
    property string policyError: ""
    property var privacyOptions: []
    property var diskTopFiles: []
    property var diskTopDirectories: []
    property var extensionItems: []
    property var duplicateGroups: []
    property var installedApps: []
    property var uninstallPreview: ({})
    property var diskRoots: []
    property var diskAnalysisModel: null
    property var diskLocations: []

    // Change signals of properties that share one in the controller.
    signal migrationChanged()
    signal inputsChanged()
    signal optionsChanged()
    signal summaryChanged()
    signal resultsChanged()
    signal cleanScanCompleted()
    signal slimmingChanged()
    signal cleanCategoriesChanged()
    signal policiesChanged()
    signal appsChanged()
    signal appUninstallFinished(string appId, bool success, string message)

    function callsOf(name) { return calls.filter(call => call[0] === name) }
    function _record(name, args) { calls = calls.concat([[name].concat(args)]) }
    function _feedRows() {
        if (rowList !== ownRows)
            return
        ownRows.setRows(rows, resultKind === "receipt")
        resultsChanged()
    }
    onRowsChanged: _feedRows()
    onResultKindChanged: _feedRows()
    Component.onCompleted: _feedRows()

    function setCleanItemChecked(row, checked) {
        _record("setCleanItemChecked", [row, checked])
        if (!busy && resultKind !== "receipt" && rowList)
            rowList.setChecked(row, checked)
    }
    function setAllCleanItemsChecked(checked) {
        _record("setAllCleanItemsChecked", [checked])
        if (!busy && resultKind !== "receipt" && rowList)
            rowList.setAllChecked(checked)
    }
    // As the controller lists them: "title · action · risk", the path below.
    function selectedCleanDetails() {
        _record("selectedCleanDetails", [])
        return resultItems.filter(row => row.checked === true && row.selectable === true)
            .map(row => "%1 · %2 · %3\n%4".arg(row.title).arg(row.action).arg(row.risk).arg(row.path))
            .join("\n\n")
    }
    function analysisDetails() { return details }
    function modeDescription(mode) { return "" }
    function analyze() { _record("analyze", [includeAggressive, includeSystemCritical]) }
    function cancel() { _record("cancel", []) }
    function cleanCurrentPlan() { _record("cleanCurrentPlan", []) }
    function refreshApps() { _record("refreshApps", []) }
    function prepareUninstall(id) { _record("prepareUninstall", [id]) }
    function uninstallApp(id) { _record("uninstallApp", [id]) }
    function deleteDuplicateFiles(paths) { _record("deleteDuplicateFiles", [paths]) }
    function openFile(path) { _record("openFile", [path]) }
    function revealFile(path) { _record("revealFile", [path]) }
    function copyFilePath(path) { _record("copyFilePath", [path]) }
    function showFileProperties(path) { _record("showFileProperties", [path]) }
    function setPath(url) { _record("setPath", [String(url)]) }
    function setPathText(path) { _record("setPathText", [path]) }
    function setDeepScanRoots(paths) { _record("setDeepScanRoots", [Array.from(paths)]) }
    function setDuplicateScanRoots(paths) { _record("setDuplicateScanRoots", [paths]) }
    function setDuplicateOption(key, value) { _record("setDuplicateOption", [key, value]) }
    function prepareMigration(url) { _record("prepareMigration", [String(url)]) }
    function executeMigration() { _record("executeMigration", []) }
    function rollbackMigration() { _record("rollbackMigration", []) }
    function loadMigrationReceipt(url) { _record("loadMigrationReceipt", [String(url)]) }
    function setCleanupPolicyChecked(ruleId, checked) { _record("setCleanupPolicyChecked", [ruleId, checked]) }
    function setCleanupCategoryChecked(category, checked) { _record("setCleanupCategoryChecked", [category, checked]) }
    function setPrivacyOption(id, checked) { _record("setPrivacyOption", [id, checked]) }
    function setSlimItemChecked(ruleId, checked) { _record("setSlimItemChecked", [ruleId, checked]) }
    function openSlimSystemTool(ruleId) { _record("openSlimSystemTool", [ruleId]) }
}
