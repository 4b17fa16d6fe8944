import QtQuick

// The recovery controller's QML interface, every member it has (a test holds
// the list against the controller's own). Invokables record their calls as
// [name, arguments...] and change nothing; a test sets the state it needs, and
// a test that needs an answer overrides the invokable.
QtObject {
    property var recoveryReceipt: ({})
    property var devices: []
    property int selectedDeviceIndex: -1
    property int scanMode: 1
    property var resultModel: null
    property var previewSession: null
    property bool busy: false
    property bool loadingScanState: false
    property bool canContinueScan: false
    property bool canSaveScanState: false
    property bool savingScanState: false
    property bool resultsInSavedState: false
    property string stateSaveMessage: ""
    property bool canStop: false
    property bool stopping: false
    property bool paused: false
    property bool canRecover: false
    property bool recovering: false
    property int recoveryProgress: 0
    property string recoveryMessage: ""
    property bool recoveryCancelling: false
    property int progress: 0
    property string phase: ""
    property string elapsedText: ""
    property string fileCountText: ""
    property string totalSizeText: ""
    property string remainingTimeText: ""
    property string workflowModeText: ""
    property string statusMessage: ""
    property string resultSourceName: ""
    property bool scanFailed: false
    property var calls: []

    // Change signals of properties that share one in the controller.
    signal recoveryChanged()
    signal stateSaveChanged()
    signal metricsChanged()
    signal resultSourceChanged()
    signal previewsAvailable()
    signal scanStateSaved(bool ok, string message)
    signal scanStateLoadFailed(string message)

    function callsOf(name) { return calls.filter(call => call[0] === name) }
    function _record(name, args) { calls = calls.concat([[name].concat(args)]) }

    function saveScanState(file) { _record("saveScanState", [String(file)]) }
    function cancelRecovery() { _record("cancelRecovery", []) }
    function refreshDevices() { _record("refreshDevices", []) }
    function restartAsAdministrator() { _record("restartAsAdministrator", []); return false }
    function addImageFile(url) { _record("addImageFile", [String(url)]) }
    function addFolder(url) { _record("addFolder", [String(url)]) }
    function startScan(fileTypes) { _record("startScan", [fileTypes]) }
    function startSavedStateScan(stateFile, fileTypes) { _record("startSavedStateScan", [String(stateFile), fileTypes]) }
    function startSmartScan(fileTypes) { _record("startSmartScan", [fileTypes]) }
    function stopScan() { _record("stopScan", []) }
    function pauseScan() { _record("pauseScan", []) }
    function resumeScan() { _record("resumeScan", []) }
    function continueScan() { _record("continueScan", []) }
    function recoverCheckedFiles(folder) { _record("recoverCheckedFiles", [String(folder)]) }
    function recoverySaveInfo(folder) { _record("recoverySaveInfo", [String(folder)]); return ({}) }
    function requestPreview(row, maxEdge) { _record("requestPreview", [row, maxEdge]) }
    function setThumbnailViewport(firstRow, lastRow, maxEdge) {
        _record("setThumbnailViewport", maxEdge === undefined ? [firstRow, lastRow] : [firstRow, lastRow, maxEdge])
    }
    function openContentPreview(row, autoplay) { _record("openContentPreview", [row, autoplay === true]) }
    function clearContentPreview() { _record("clearContentPreview", []) }
    function modeDescription(mode) { return "" }
}
