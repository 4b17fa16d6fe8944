import QtQuick

// The cleanup controller's QML interface with every member the cleanup page
// reads. Invokables record their calls. With `rowList` (a CleanupRows host)
// the rows and the result model are real and checks go through the
// controller's rules; without it the page reads the plain `resultItems`.
QtObject {
    property var rowList: null

    property bool busy: false
    property bool cancelling: false
    property bool cleaning: false
    property bool uninstalling: false
    property int selectedMode: 0
    property var progress: 0
    property var progressKnown: true
    property string progressDetail: ""
    property string phase: ""
    property string statusMessage: ""
    property string resultKind: "clean"
    property var includeAggressive: false
    property var includeSystemCritical: false
    property string detectedText: "0 B"
    property string reclaimableText: "0 B"
    property string indexMaintenanceText: ""
    property string bytesFreedText: "0 B"
    property string scannedText: "0 项"
    property var hasCleanPlan: false
    readonly property var cleanupResultModel: rowList ? rowList.model : null
    property var plainRows: []
    readonly property var resultItems: rowList ? rowList.rows : plainRows
    property var categoryItems: []
    property var duplicateResultModel: null
    property var cleanupPolicies: []
    property var privacyOptions: []
    property string policyError: ""
    property var slimmingItems: []
    property var deepScanRoots: ["/"]
    property var diskRoots: []
    property var duplicateScanRoots: ["/home/user"]
    property var installedApps: []
    property var migrationInfo: ({})
    property string details: "扫描范围：/home/user/.cache"
    property var calls: []

    signal cleanScanCompleted()
    signal resultsChanged()
    signal cleanCategoriesChanged()
    signal policiesChanged()
    signal inputsChanged()
    signal slimmingChanged()
    signal appsChanged()
    signal migrationChanged()

    function callsOf(name) { return calls.filter(call => call[0] === name) }
    function _record(name, args) { calls = calls.concat([[name].concat(args)]) }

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
    function selectedCleanDetails() { _record("selectedCleanDetails", []); return "rule · 删除 · 安全\n/home/user/a.tmp" }
    function analysisDetails() { return details }
    function analyze() { _record("analyze", [includeAggressive, includeSystemCritical]) }
    function cancel() { _record("cancel", []) }
    function cleanCurrentPlan() { _record("cleanCurrentPlan", []) }
    function refreshApps() { _record("refreshApps", []) }
    function uninstallApp(id) { _record("uninstallApp", [id]) }
    function deleteDuplicateFiles(paths) { _record("deleteDuplicateFiles", [paths]) }
    function openFile(path) { _record("openFile", [path]) }
    function revealFile(path) { _record("revealFile", [path]) }
    function setPath(url) { _record("setPath", [String(url)]) }
    function setDeepScanRoots(paths) { _record("setDeepScanRoots", [paths]) }
    function setDuplicateScanRoots(paths) { _record("setDuplicateScanRoots", [paths]) }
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
