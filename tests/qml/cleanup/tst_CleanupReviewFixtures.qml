import QtQuick
import QtTest
import Ostrevo

// The review walk-through shows the cleanup page over the fixture cleanup
// controller of tests/ui/ReviewFixtures.qml: it must offer what the page and
// its panels read, and each state must put the page in the view it names.
TestCase {
    id: testCase
    name: "CleanupReviewFixtures"
    width: 1366
    height: 768
    when: windowShown
    visible: true

    Component {
        id: pageComponent
        SystemCleanupPage { width: 1100; height: 700 }
    }

    QtObject {
        id: fakeWindow
        property int currentPage: 0
    }

    function init() {
        testHost.setReviewMode(true)
    }
    function cleanup() {
        testHost.setReviewMode(false)
    }

    function fixtures() {
        const component = Qt.createComponent(Qt.resolvedUrl("../../ui/ReviewFixtures.qml"))
        compare(component.status, Component.Ready, component.errorString())
        const object = createTemporaryObject(component, testCase)
        verify(object)
        return object
    }

    function item(page, name) {
        const found = findChild(page, name)
        verify(found, name)
        return found
    }

    function test_offersTheControllerMembers_data() {
        const properties = ["busy", "cancelling", "cleaning", "uninstalling", "selectedMode", "progress",
                            "progressKnown", "progressDetail", "phase", "statusMessage", "resultKind",
                            "includeAggressive", "includeSystemCritical", "detectedText", "reclaimableText",
                            "indexMaintenanceText", "bytesFreedText", "scannedText", "hasCleanPlan",
                            "cleanupResultModel", "resultItems", "categoryItems", "duplicateResultModel",
                            "cleanupPolicies", "privacyOptions", "policyError", "slimmingItems", "deepScanRoots",
                            "diskRoots", "duplicateScanRoots", "installedApps", "migrationInfo", "supportsClean",
                            "supportsPath", "uninstallPreview"]
        const functions = ["setCleanItemChecked", "setAllCleanItemsChecked", "selectedCleanDetails",
                           "analysisDetails", "analyze", "cancel", "cleanCurrentPlan", "setCleanupPolicyChecked",
                           "setCleanupCategoryChecked", "setPrivacyOption", "setDeepScanRoots", "setSlimItemChecked",
                           "openSlimSystemTool", "setPath", "setDuplicateScanRoots", "deleteDuplicateFiles",
                           "refreshApps", "prepareUninstall", "uninstallApp", "openFile", "revealFile", "prepareMigration",
                           "executeMigration", "rollbackMigration", "loadMigrationReceipt"]
        const signals = ["cleanScanCompleted", "resultsChanged", "cleanCategoriesChanged", "policiesChanged",
                         "inputsChanged", "slimmingChanged", "selectedModeChanged", "busyChanged"]
        return properties.map(name => ({ tag: name, kind: "property" }))
            .concat(functions.map(name => ({ tag: name, kind: "function" })))
            .concat(signals.map(name => ({ tag: name, kind: "signal" })))
    }
    function test_offersTheControllerMembers(data) {
        const cleanup = fixtures().cleanup
        if (data.kind === "property")
            verify(data.tag in cleanup && typeof cleanup[data.tag] !== "function", data.tag)
        else
            compare(typeof cleanup[data.tag], "function", data.tag)
    }

    // What each walk-through state shows on the page.
    function test_walkThroughStates_data() {
        return [
            { tag: "cleanup-idle", mode: 0, policies: true, percent: "0%", rows: 0, analyze: "开始扫描" },
            { tag: "cleanup-scanning", mode: 0, policies: true, percent: "37%", note: "统计总量中", rows: 5,
              busy: true },
            { tag: "cleanup-results", mode: 0, policies: false, percent: "100%", rows: 5, execute: true,
              analyze: "重新扫描" },
            { tag: "cleanup-results-category", mode: 0, policies: false, percent: "100%", rows: 3, execute: true,
              category: "system-cache" },
            { tag: "cleanup-cleaning", mode: 0, policies: false, percent: "64%", rows: 5, busy: true,
              cleanAnimation: true },
            { tag: "cleanup-receipt", mode: 0, policies: false, percent: "100%", rows: 4, receipt: true,
              phase: "清理完成，部分项目失败 · 已释放 2.38 MB" },
            { tag: "cleanup-analysis-dialog", mode: 0, policies: false, percent: "100%", rows: 5, dialog: true,
              execute: true },
            { tag: "cleanup-deep-sources", mode: 1, policies: true, percent: "0%", rows: 0 },
            { tag: "cleanup-deep-results", mode: 1, policies: false, percent: "100%", rows: 6, execute: true },
            { tag: "cleanup-privacy", mode: 2, policies: true, percent: "100%", rows: 5 },
            { tag: "cleanup-slimming-policies", mode: 3, policies: true, percent: "0%", rows: 0,
              analyze: "开始分析" },
            { tag: "cleanup-slimming-results", mode: 3, policies: false, percent: "100%", rows: 5, execute: true,
              analyze: "重新分析" }
        ]
    }
    function test_walkThroughStates(data) {
        const fixture = fixtures()
        const page = createTemporaryObject(pageComponent, testCase)
        const names = []
        for (let i = 0; i < 13; ++i)
            names.push(fixture.cleanupReviewState(i, page, fakeWindow))
        compare(names[12], "")
        // The window closes the page's dialogs before each state.
        page.reviewDialog("")
        const index = names.indexOf(data.tag)
        verify(index >= 0, data.tag)
        compare(fixture.cleanupReviewState(index, page, fakeWindow), data.tag)
        compare(fakeWindow.currentPage, 3)
        compare(page.controller, fixture.cleanup)
        compare(page.mode, data.mode)
        compare(page.showPolicies, data.policies)
        compare(page.receipt, data.receipt === true)
        compare(page.busy, data.busy === true)
        compare(page.category, data.category || "")
        compare(item(page, "cleanup.progressPercent").text, data.percent)
        compare(item(page, "cleanup.progressNote").text, data.note || "")
        compare(item(page, "cleanup.cleanAnimation").visible, data.cleanAnimation === true)
        compare(item(page, "cleanup.results").count, data.rows)
        const execute = item(page, "cleanup.execute")
        compare(execute.visible, !data.policies && !data.receipt)
        if (execute.visible)
            compare(execute.enabled, data.execute === true)
        if (data.analyze)
            compare(item(page, "cleanup.analyze").text, data.analyze)
        if (data.phase)
            compare(item(page, "cleanup.phase").text, data.phase)
        const dialog = item(page, "cleanup.analysisDialog")
        if (data.dialog) {
            tryCompare(dialog, "opened", true)
            verify(item(page, "cleanup.analysisText").text.indexOf("thumbnails") >= 0)
            page.reviewDialog("")
        }
        tryCompare(dialog, "visible", false)
    }

    // The page checks and counts through the review's result list.
    function test_checksThroughTheResultList() {
        const fixture = fixtures()
        const page = createTemporaryObject(pageComponent, testCase)
        fixture.cleanupReviewState(2, page, fakeWindow)
        compare(page.selectedCount, 3)
        compare(page.selectableCount, 4)
        compare(page.selectionState, Qt.PartiallyChecked)
        fixture.cleanup.setCleanItemChecked(3, true)
        compare(page.selectionState, Qt.Checked)
        fixture.cleanup.setCleanItemChecked(4, true)
        compare(page.selectedCount, 4)
        page.confirm("clean")
        compare(page.confirmationPaths.split("\n\n").length, 4)
        page.reviewDialog("")
    }
}
