import QtQuick
import QtTest
import Ostrevo

// The four panels on the real cleanup controller with the source tree's rule
// pack: every click goes through the controller's guards and comes back as
// its next lists. e2eWork holds the folders "Data" and "data".
TestCase {
    id: testCase
    name: "CleanupPanelsRealController"
    width: 1100
    height: 680
    when: windowShown
    visible: true

    Component {
        id: policyComponent
        CleanupPolicyPanel { width: 820; height: 560; controller: cleanupController }
    }
    Component {
        id: sourcesComponent
        DeepCleanupSources { width: 286; height: 560; controller: cleanupController }
    }
    Component {
        id: deepRulesComponent
        DeepCleanupPolicies { width: 760; height: 560; controller: cleanupController }
    }
    Component {
        id: slimmingComponent
        SystemSlimmingPanel { width: 820; height: 560; controller: cleanupController }
    }

    function enterMode(mode) {
        cleanupController.selectedMode = mode
        compare(cleanupController.selectedMode, mode)
        verify(!cleanupController.busy)
    }

    function make(component) {
        const panel = createTemporaryObject(component, testCase)
        verify(panel)
        waitForRendering(panel)
        return panel
    }

    function flatRuleIds() {
        const ids = []
        for (const group of cleanupController.cleanupPolicies)
            for (const rule of group.rules)
                ids.push(rule.id)
        return ids
    }

    function cleanup() {
        if (cleanupController.selectedMode >= 0 && cleanupController.selectedMode <= 3)
            cleanupController.setCleanupCategoryChecked("", true)
    }

    function test_policyBoxesRoundTripThroughTheController() {
        enterMode(0)
        const panel = make(policyComponent)
        const groups = cleanupController.cleanupPolicies
        verify(groups.length > 0)
        compare(panel.groupCount, groups.length)
        compare(panel.allState, Qt.Checked)
        const category = groups[0].category
        const firstRule = groups[0].rules[0].id

        mouseClick(findChild(panel, "cleanup.policyCategory." + category))
        tryCompare(panel, "allState", groups.length > 1 ? Qt.PartiallyChecked : Qt.Unchecked)
        compare(cleanupController.cleanupPolicies[0].checkState, 0)
        compare(findChild(panel, "cleanup.policyCategory." + category).checkState, Qt.Unchecked)
        compare(cleanupController.phase, "待分析")

        panel.expanded = ({ [category]: true })
        tryVerify(() => findChild(panel, "cleanup.policyRule." + firstRule) !== null)
        waitForRendering(panel)
        compare(findChild(panel, "cleanup.policyStatus." + firstRule).text, "未勾选")
        mouseClick(findChild(panel, "cleanup.policyRule." + firstRule))
        tryVerify(() => findChild(panel, "cleanup.policyRule." + firstRule)
                  && findChild(panel, "cleanup.policyRule." + firstRule).checked)
        compare(findChild(panel, "cleanup.policyStatus." + firstRule).text, "待扫描")

        // A full scope unchecks every rule; any other checks every rule.
        for (const expected of panel.allState === Qt.Checked ? [Qt.Unchecked, Qt.Checked]
                                                             : [Qt.Checked, Qt.Unchecked]) {
            mouseClick(findChild(panel, "cleanup.policies.selectAll"))
            tryCompare(panel, "allState", expected)
        }
    }

    // Nothing on Linux reads these values; the panel still shows what the
    // controller stored.
    function test_privacyOptionIsStoredAndShown() {
        enterMode(2)
        const panel = make(policyComponent)
        const box = findChild(panel, "cleanup.privacy.NoInstrumentation")
        verify(box)
        const before = box.checked
        mouseClick(box)
        tryVerify(() => cleanupController.privacyOptions[2].checked === !before)
        tryVerify(() => findChild(panel, "cleanup.privacy.NoInstrumentation").checked === !before)
        mouseClick(findChild(panel, "cleanup.privacy.NoInstrumentation"))
        tryVerify(() => cleanupController.privacyOptions[2].checked === before)

        enterMode(0)
        verify(!findChild(panel, "cleanup.privacyOptions").visible)
    }

    // Two folders differing only in case are two scan roots: unchecking one
    // keeps the other.
    function test_deepSourcesKeepFoldersApartByCase() {
        enterMode(1)
        const panel = make(sourcesComponent)
        const upper = e2eWork + "/Data"
        const lower = e2eWork + "/data"
        cleanupController.setDeepScanRoots([upper, lower])
        compare(cleanupController.deepScanRoots, [upper, lower])
        tryVerify(() => panel.sources.filter(row => row.custom === true).length === 2)
        compare(findChild(panel, "cleanup.deep.selectedCount").text, "已选 2 个位置")
        waitForRendering(panel)
        mouseClick(findChild(panel, "cleanup.deep.disk." + upper))
        tryCompare(cleanupController, "deepScanRoots", [lower])
        tryVerify(() => panel.sources.filter(row => row.custom === true).map(row => row.path).join() === lower)
        compare(cleanupController.statusMessage, "扫描范围已更新，请重新扫描。")
    }

    function test_deepSourcesListTheControllersVolumes() {
        enterMode(1)
        const panel = make(sourcesComponent)
        compare(panel.volumes.length, cleanupController.diskRoots.length)
        for (let i = 0; i < panel.volumes.length; ++i)
            compare(panel.sources[i].path, cleanupController.diskRoots[i].path)
    }

    function test_deepRulesFollowTheControllersOrderAndBox() {
        enterMode(1)
        const panel = make(deepRulesComponent)
        verify(panel.rules.length > 1)
        compare(panel.rules.map(rule => rule.id), flatRuleIds())
        const box = findChild(panel, "cleanup.deep.rulesAll")
        compare(box.checkState, Qt.Checked)
        mouseClick(findChild(panel, "cleanup.deep.rule." + panel.rules[0].id))
        tryCompare(box, "checkState", Qt.PartiallyChecked)
        compare(panel.checkedCount, panel.rules.length - 1)
        mouseClick(box)
        tryCompare(panel, "checkedCount", panel.rules.length)
        compare(box.checkState, Qt.Checked)
        mouseClick(box)
        tryCompare(panel, "checkedCount", 0)
    }

    function test_slimmingPolicyViewExcludesARule() {
        enterMode(3)
        const panel = make(slimmingComponent)
        panel.policies = true
        verify(panel.rows.length > 0)
        const first = panel.rows[0].id
        compare(panel.selectedId, first)
        compare(findChild(panel, "cleanup.slimming.selectAll").checkState, Qt.Checked)
        waitForRendering(panel)
        mouseClick(findChild(panel, "cleanup.slimmingCheck." + first))
        tryVerify(() => panel.rows.length > 0 && panel.rows[0].scanChecked === false)
        compare(findChild(panel, "cleanup.slimmingSize." + first).text, "未分析")
        compare(findChild(panel, "cleanup.slimming.selectAll").checkState,
                panel.rows.length > 1 ? Qt.PartiallyChecked : Qt.Unchecked)
        // Nothing analysed: no location to open.
        verify(!findChild(panel, "cleanup.slimming.openLocation").enabled)
        panel.policies = false
        verify(!findChild(panel, "cleanup.slimming.selectAll").enabled)
    }
}
