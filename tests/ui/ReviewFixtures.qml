import QtQuick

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

    property QtObject recovery: QtObject {
        property bool busy: false
        property bool paused: false
        readonly property bool canStop: busy
        property int progress: 0
        property bool recovering: false
        property int recoveryProgress: 0
        property string recoveryMessage: ""
        property string phase: ""
        property string statusMessage: ""
        property bool canSaveScanState: !busy || paused
        property var resultModel: QtObject { property int count: 2 }
        property var devices: []
        property int selectedDevice: -1

        function stopScan() { busy = false; paused = false }
        function pauseScan() { paused = true }
        function resumeScan() { paused = false }
        function cancelRecovery() { recovering = false }
        function addImageFile(url) {}
        function restartAsAdministrator() { return false }
    }

    property QtObject cleanup: QtObject {
        property bool busy: false
        readonly property bool canStop: busy
        property int selectedMode: 0
        property string phase: ""
        property string statusMessage: ""
        property bool includeAggressive: false
        property bool includeSystemCritical: false
        property var cleanupPolicies: []

        function cancel() { busy = false }
    }

    property QtObject repair: QtObject {
        property bool busy: false
        readonly property bool canStop: busy
        property string inputPath: ""
        property bool hasOutputs: false
        property int progress: 0
        property string statusMessage: ""

        function cancel() { busy = false }
    }

    function _cleanupState(cleanupPage, mode, busy) {
        cleanup.selectedMode = mode
        cleanup.busy = busy
        cleanupPage.controller = cleanup
    }

    function _repairState(repairPage, tab, busy, outputs) {
        repair.busy = busy
        repair.hasOutputs = outputs
        repair.inputPath = outputs || busy ? "/home/reviewer/Pictures/broken-photo.jpg" : ""
        repairPage.controller = repair
        repairPage.tab = tab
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
        case 9: window.currentPage = 2; _repairState(repairPage, 3, false, false); return "fixture-repair-documents"
        case 10: window.requestExit(); return "fixture-exit-confirm"
        case 11:
            _cleanupState(cleanupPage, 0, false)
            _repairState(repairPage, 0, false, false)
            window.currentPage = 0
            return "fixture-home"
        }
        return ""
    }
}
