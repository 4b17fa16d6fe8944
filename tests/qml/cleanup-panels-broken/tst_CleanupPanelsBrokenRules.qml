import QtQuick
import QtTest
import Ostrevo

// The real cleanup controller on a rules folder whose one pack is broken.
TestCase {
    id: testCase
    name: "CleanupPanelsBrokenRules"
    width: 820
    height: 560
    when: windowShown
    visible: true

    Component {
        id: policyComponent
        CleanupPolicyPanel { width: 820; height: 560; controller: cleanupController }
    }
    Component {
        id: deepRulesComponent
        DeepCleanupPolicies { width: 820; height: 560; controller: cleanupController }
    }

    function test_theLoadersMessageIsShownAndNothingCanBeSelected() {
        verify(cleanupController.policyError !== "")
        const panel = createTemporaryObject(policyComponent, testCase)
        const empty = findChild(panel, "cleanup.policyEmpty")
        verify(empty.visible)
        compare(empty.text, "规则加载失败：" + cleanupController.policyError)
        const selectAll = findChild(panel, "cleanup.policies.selectAll")
        verify(!selectAll.enabled)
        compare(selectAll.checkState, Qt.Unchecked)
    }

    function test_deepRulesAreEmpty() {
        cleanupController.selectedMode = 1
        const panel = createTemporaryObject(deepRulesComponent, testCase)
        compare(panel.rules, [])
        compare(findChild(panel, "cleanup.deep.rulesCount").text, "已选 0 / 0 项")
        // Nothing to include: the click changes nothing, the box included.
        const box = findChild(panel, "cleanup.deep.rulesAll")
        verify(box.enabled)
        mouseClick(box)
        compare(box.checkState, Qt.Unchecked)
        compare(panel.checkedCount, 0)
    }
}
