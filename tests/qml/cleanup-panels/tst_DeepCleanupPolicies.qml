import QtQuick
import QtTest
import Ostrevo

TestCase {
    id: testCase
    name: "DeepCleanupPolicies"
    width: 760
    height: 520
    when: windowShown
    visible: true

    Component {
        id: controllerComponent
        RecordingCleanupController { selectedMode: 1 }
    }
    Component {
        id: panelComponent
        DeepCleanupPolicies { width: 760; height: 520 }
    }
    Component {
        id: bareControllerComponent
        QtObject { property bool busy: false }
    }

    function rule(id, checked, extra) {
        return Object.assign({ id: id, title: "Rule " + id, path: "/var/log/" + id, patterns: "*.log", risk: "常规",
                               action: "删除", checked: checked, scanState: "", scanText: "" }, extra || {})
    }
    function group(title, rules) {
        return { category: title.toLowerCase(), title: title, rules: rules }
    }

    function makePanel(controllerProps, bare) {
        const controller = createTemporaryObject(bare ? bareControllerComponent : controllerComponent, testCase,
                                                 controllerProps || {})
        const panel = createTemporaryObject(panelComponent, testCase, { controller: controller })
        verify(panel)
        waitForRendering(panel)
        return panel
    }

    function test_flatListKeepsTheControllersOrder() {
        const panel = makePanel({ cleanupPolicies: [group("诊断日志", [rule("d1", true), rule("d2", false)]),
                                                    group("Empty", []),
                                                    group("回收站", [rule("t1", true)])] })
        compare(panel.rules.map(r => r.id), ["d1", "d2", "t1"])
        compare(panel.rules.map(r => r.categoryTitle), ["诊断日志", "诊断日志", "回收站"])
        compare(panel.checkedCount, 2)
        compare(findChild(panel, "cleanup.deep.rulesCount").text, "已选 2 / 3 项")
        // The controller's rows are copied, never marked.
        verify(panel.controller.cleanupPolicies[0].rules[0].categoryTitle === undefined)
    }

    function test_allRulesBox_data() {
        return [
            { tag: "all included", checks: [true, true, true], state: Qt.Checked, call: false },
            { tag: "one excluded", checks: [true, false, true], state: Qt.PartiallyChecked, call: true },
            { tag: "all excluded", checks: [false, false, false], state: Qt.Unchecked, call: true },
            { tag: "no rules", checks: [], state: Qt.Unchecked, call: true }
        ]
    }
    function test_allRulesBox(data) {
        const panel = makePanel({ cleanupPolicies: data.checks.length === 0 ? []
                                  : [group("A", data.checks.map((c, i) => rule("r" + i, c)))] })
        const box = findChild(panel, "cleanup.deep.rulesAll")
        compare(box.checkState, data.state)
        verify(box.enabled)
        mouseClick(box)
        compare(panel.controller.calls, [["setCleanupCategoryChecked", "", data.call]])
        // The stand-in answers nothing, so the box keeps showing its rows.
        compare(box.checkState, data.state)
    }

    function test_rowTextsAndClick() {
        const panel = makePanel({ cleanupPolicies: [group("诊断日志", [
            rule("idle", true),
            rule("live", true, { scanState: "scanning", scanText: "正在扫描…" }),
            rule("roots", false, { path: "/var/log\n/var/crash\n/tmp", patterns: "", scanText: "未勾选" })])] })
        compare(findChild(panel, "cleanup.deep.ruleStatus.idle").text, "诊断日志 · 待扫描")
        compare(findChild(panel, "cleanup.deep.ruleStatus.idle").color, Theme.muted)
        compare(findChild(panel, "cleanup.deep.ruleStatus.live").text, "诊断日志 · 正在扫描…")
        compare(findChild(panel, "cleanup.deep.ruleStatus.live").color, Theme.primary)
        compare(findChild(panel, "cleanup.deep.ruleStatus.idle").toolTip.text, "/var/log/idle\n匹配：*.log")
        // Three roots and no patterns: one root per line, no match line.
        compare(findChild(panel, "cleanup.deep.ruleStatus.roots").toolTip.text, "/var/log\n/var/crash\n/tmp")
        mouseClick(findChild(panel, "cleanup.deep.rule.roots"))
        mouseClick(findChild(panel, "cleanup.deep.rule.idle"))
        compare(panel.controller.calls, [["setCleanupPolicyChecked", "roots", true],
                                         ["setCleanupPolicyChecked", "idle", false]])
    }

    function test_withoutPolicies() {
        const panel = makePanel({}, true)
        compare(panel.rules, [])
        compare(findChild(panel, "cleanup.deep.rulesCount").text, "已选 0 / 0 项")
        const box = findChild(panel, "cleanup.deep.rulesAll")
        compare(box.checkState, Qt.Unchecked)
        verify(box.enabled)
    }

    function test_busyDisablesEveryBox() {
        const panel = makePanel({ busy: true, cleanupPolicies: [group("A", [rule("a", true)])] })
        verify(!findChild(panel, "cleanup.deep.rulesAll").enabled)
        verify(!findChild(panel, "cleanup.deep.rule.a").enabled)
    }

    function test_longTitleKeepsTheRowHeight() {
        const longTitle = "很长的规则名称".repeat(80)
        const panel = makePanel({ cleanupPolicies: [group("A", [rule("a", true, { title: longTitle,
                                                                                  scanText: longTitle })])] })
        const status = findChild(panel, "cleanup.deep.ruleStatus.a")
        verify(status.truncated)
        compare(status.parent.parent.parent.height, 64)
    }
}
