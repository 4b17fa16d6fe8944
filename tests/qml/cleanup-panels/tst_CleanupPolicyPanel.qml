import QtQuick
import QtQuick.Layouts
import QtTest
import Ostrevo

TestCase {
    id: testCase
    name: "CleanupPolicyPanel"
    width: 900
    height: 640
    when: windowShown
    visible: true

    Component {
        id: controllerComponent
        RecordingCleanupController {}
    }
    Component {
        id: panelComponent
        CleanupPolicyPanel { width: 900; height: 640 }
    }
    // A review fixture may carry no policy members at all.
    Component {
        id: bareControllerComponent
        QtObject { property bool busy: false }
    }

    function rule(id, checked, extra) {
        return Object.assign({ id: id, title: "Rule " + id, category: "system-cache", path: "/var/tmp/" + id,
                               patterns: "*.tmp", risk: "安全", action: "删除", checked: checked,
                               scanState: "", scanText: checked ? "待扫描" : "未勾选", scanCount: 0, scanBytes: 0 },
                             extra || {})
    }
    function group(category, rules, extra) {
        const selected = rules.filter(r => r.checked).length
        return Object.assign({ category: category, title: "Group " + category, rules: rules,
                               checkState: selected === 0 ? 0 : selected === rules.length ? 2 : 1,
                               selectedCount: selected, scanning: false, scanText: "" }, extra || {})
    }

    function makePanel(controllerProps, bare) {
        const controller = createTemporaryObject(bare ? bareControllerComponent : controllerComponent, testCase,
                                                 controllerProps || {})
        const panel = createTemporaryObject(panelComponent, testCase, { controller: controller })
        verify(panel)
        return panel
    }

    // Rows placed by their layouts before the mouse aims at them.
    function openGroups(panel, expanded, objectName) {
        panel.expanded = expanded
        tryVerify(() => findChild(panel, objectName) !== null)
        waitForRendering(panel)
    }

    function shownChild(root, objectName) {
        const item = findChild(root, objectName)
        return item && item.visible ? item : null
    }

    function test_allState_data() {
        return [
            { tag: "no groups", groups: [], state: Qt.Unchecked },
            { tag: "nothing checked", groups: [[false, false], [false]], state: Qt.Unchecked },
            { tag: "all checked", groups: [[true, true], [true]], state: Qt.Checked },
            { tag: "one of three", groups: [[true, false], [false]], state: Qt.PartiallyChecked },
            { tag: "one group full, one empty", groups: [[true, true], [false]], state: Qt.PartiallyChecked },
            { tag: "a group without rules counts nothing", groups: [[true], []], state: Qt.Checked }
        ]
    }
    function test_allState(data) {
        const groups = data.groups.map((checks, g) => group("c" + g, checks.map((c, r) => rule("r" + g + r, c))))
        const panel = makePanel({ cleanupPolicies: groups })
        compare(panel.allState, data.state)
        const selectAll = findChild(panel, "cleanup.policies.selectAll")
        compare(selectAll.checkState, data.state)
        compare(selectAll.enabled, groups.length > 0)
    }

    // Each step sets the groups' scanning flags (and the user's clicks);
    // the expectation is which groups are open afterwards.
    function test_autoExpansion_data() {
        return [
            { tag: "a scanning group opens", steps: [{ scanning: ["a"] }], open: ["a"] },
            { tag: "idle groups stay closed", steps: [{ scanning: [] }], open: [] },
            { tag: "opened by its scan, stays open after it", steps: [{ scanning: ["a"] }, { scanning: [] }], open: ["a"] },
            { tag: "closed by the user, stays closed while scanned",
              steps: [{ scanning: [], click: ["a", "a"] }, { scanning: ["a", "b"] }], open: ["b"] },
            { tag: "closed by the user during its scan", steps: [{ scanning: ["a"], click: ["a"] }, { scanning: ["a"] }],
              open: [] },
            { tag: "opened by the user, not scanned", steps: [{ scanning: [], click: ["b"] }, { scanning: [] }], open: ["b"] }
        ]
    }
    function test_autoExpansion(data) {
        const panel = makePanel()
        const controller = panel.controller
        for (const step of data.steps) {
            controller.cleanupPolicies = ["a", "b"].map(key => group(key, [rule(key + "1", true)],
                                                                       { scanning: step.scanning.indexOf(key) >= 0 }))
            for (const key of step.click || []) {
                const button = findChild(panel, "cleanup.policyExpand." + key)
                mouseClick(button)
            }
        }
        for (const key of ["a", "b"]) {
            const open = data.open.indexOf(key) >= 0
            // Rule rows exist only while their group is open.
            tryVerify(() => (findChild(panel, "cleanup.policyRule." + key + "1") !== null) === open,
                      5000, key + (open ? " open" : " closed"))
            compare(findChild(panel, "cleanup.policyExpand." + key).iconName, open ? "chevron-down" : "chevron-right")
        }
    }

    function test_reviewHookOpensTheGivenGroup() {
        const panel = makePanel({ cleanupPolicies: [group("a", [rule("a1", true)]), group("b", [rule("b1", true)])] })
        openGroups(panel, { a: true }, "cleanup.policyRule.a1")
        verify(findChild(panel, "cleanup.policyRule.b1") === null)
    }

    function test_privacyBoxesOnlyInThePrivacyMode_data() {
        return [{ tag: "one-click", mode: 0, shown: false }, { tag: "privacy", mode: 2, shown: true },
                { tag: "slimming", mode: 3, shown: false }]
    }
    function test_privacyBoxesOnlyInThePrivacyMode(data) {
        const options = [{ id: "NoRecentDocsHistory", title: "不记录最近打开的文档", checked: false },
                         { id: "ClearRecentDocsOnExit", title: "注销时清除最近文档记录", checked: true },
                         { id: "NoInstrumentation", title: "不记录应用运行统计", checked: false }]
        const panel = makePanel({ selectedMode: data.mode, privacyOptions: options,
                                  cleanupPolicies: [group("a", [rule("a1", true)])] })
        const flow = findChild(panel, "cleanup.privacyOptions")
        compare(flow.visible, data.shown)
        compare(findChild(panel, "cleanup.privacyHeading").visible, data.shown)
        compare(flow.Layout.preferredHeight, data.shown ? flow.implicitHeight : 0)
        for (const option of options) {
            const box = findChild(panel, "cleanup.privacy." + option.id)
            compare(box !== null, data.shown)
            if (box)
                compare(box.checked, option.checked)
        }
        if (!data.shown)
            return
        mouseClick(findChild(panel, "cleanup.privacy.NoInstrumentation"))
        mouseClick(findChild(panel, "cleanup.privacy.ClearRecentDocsOnExit"))
        compare(panel.controller.callsOf("setPrivacyOption"),
                [["setPrivacyOption", "NoInstrumentation", true], ["setPrivacyOption", "ClearRecentDocsOnExit", false]])
    }

    function test_threeStateBoxesCheckAllUnlessFull_data() {
        return [
            { tag: "partial category", box: "cleanup.policyCategory.a", checks: [true, false], call: ["a", true] },
            { tag: "empty category", box: "cleanup.policyCategory.a", checks: [false, false], call: ["a", true] },
            { tag: "full category", box: "cleanup.policyCategory.a", checks: [true, true], call: ["a", false] },
            { tag: "partial scope", box: "cleanup.policies.selectAll", checks: [true, false], call: ["", true] },
            { tag: "full scope", box: "cleanup.policies.selectAll", checks: [true, true], call: ["", false] }
        ]
    }
    function test_threeStateBoxesCheckAllUnlessFull(data) {
        const panel = makePanel({ cleanupPolicies: [group("a", data.checks.map((c, i) => rule("a" + i, c)))] })
        const box = findChild(panel, data.box)
        const before = box.checkState
        mouseClick(box)
        compare(panel.controller.callsOf("setCleanupCategoryChecked"), [["setCleanupCategoryChecked"].concat(data.call)])
        // Unanswered, the request leaves the box showing the rows.
        compare(box.checkState, before)
    }

    function test_ruleRowForwardsItsClickAndShowsItsTexts() {
        const rules = [rule("plain", true, { scanText: "3 项 · 1.00 KB" }),
                       rule("tool", false, { action: "系统工具", risk: "常规", scanText: "" }),
                       rule("live", true, { scanState: "scanning", scanText: "正在扫描…" })]
        const panel = makePanel({ cleanupPolicies: [group("a", rules, { scanText: "正在扫描 · 已完成 0/2 · 3 项 · 1.00 KB" })],
                                  busy: false })
        openGroups(panel, { a: true }, "cleanup.policyRule.tool")
        compare(findChild(panel, "cleanup.policyRisk.plain").text, "安全 · 删除")
        compare(findChild(panel, "cleanup.policyRisk.tool").text, "常规 · 需系统工具")
        compare(findChild(panel, "cleanup.policyStatus.plain").text, "3 项 · 1.00 KB")
        compare(findChild(panel, "cleanup.policyStatus.tool").text, "待扫描")
        compare(findChild(panel, "cleanup.policyStatus.live").color, Theme.primary)
        compare(findChild(panel, "cleanup.policyStatus.plain").color, Theme.text)
        // The category's own summary wins over the panel's count.
        compare(findChild(panel, "cleanup.policyCount.a").text, "正在扫描 · 已完成 0/2 · 3 项 · 1.00 KB")
        mouseClick(findChild(panel, "cleanup.policyRule.tool"))
        mouseClick(findChild(panel, "cleanup.policyRule.plain"))
        compare(panel.controller.callsOf("setCleanupPolicyChecked"),
                [["setCleanupPolicyChecked", "tool", true], ["setCleanupPolicyChecked", "plain", false]])
    }

    // A live scan sends new lists of the same shape: the rows stay and
    // show the new values.
    function test_liveUpdateRewritesRowsInPlace() {
        const panel = makePanel({ cleanupPolicies: [group("a", [rule("r", true)])] })
        openGroups(panel, { a: true }, "cleanup.policyRule.r")
        const box = findChild(panel, "cleanup.policyRule.r")
        compare(findChild(panel, "cleanup.policyStatus.r").text, "待扫描")
        panel.controller.cleanupPolicies = [group("a", [rule("r", true, { scanState: "scanning", scanText: "正在扫描…" })],
                                                  { scanning: true, scanText: "正在扫描 · 已完成 0/1 · 0 项 · 0 B" })]
        compare(findChild(panel, "cleanup.policyStatus.r").text, "正在扫描…")
        compare(findChild(panel, "cleanup.policyStatus.r").color, Theme.primary)
        compare(findChild(panel, "cleanup.policyCount.a").text, "正在扫描 · 已完成 0/1 · 0 项 · 0 B")
        panel.controller.cleanupPolicies = [group("a", [rule("r", false)])]
        verify(!box.checked)
        verify(findChild(panel, "cleanup.policyRule.r") === box)
        panel.controller.cleanupPolicies = [group("a", [rule("r", false), rule("s", true)])]
        tryVerify(() => findChild(panel, "cleanup.policyRule.s") !== null)
        panel.controller.cleanupPolicies = []
        tryVerify(() => findChild(panel, "cleanup.policyRule.r") === null)
    }

    function test_countTextWithoutScanSummary() {
        const panel = makePanel({ cleanupPolicies: [group("a", [rule("a1", true), rule("a2", false)])] })
        compare(findChild(panel, "cleanup.policyCount.a").text, "已选 1 / 2 条规则")
    }

    function test_busyDisablesEveryBoxButNotTheExpandButtons() {
        const panel = makePanel({ busy: true, selectedMode: 2,
                                  privacyOptions: [{ id: "NoInstrumentation", title: "不记录应用运行统计", checked: false }],
                                  cleanupPolicies: [group("a", [rule("a1", true)])] })
        openGroups(panel, { a: true }, "cleanup.policyRule.a1")
        for (const name of ["cleanup.policies.selectAll", "cleanup.policyCategory.a", "cleanup.policyRule.a1",
                            "cleanup.privacy.NoInstrumentation"])
            verify(!findChild(panel, name).enabled, name)
        verify(findChild(panel, "cleanup.policyExpand.a").enabled)
    }

    function test_pathLineAndToolTip_data() {
        const longPath = "/srv/" + "deep/".repeat(399) + "end"
        return [
            { tag: "three roots, no patterns", path: "/var/tmp\n/tmp\n/var/cache", patterns: "",
              line: "/var/tmp；/tmp；/var/cache", tip: "/var/tmp\n/tmp\n/var/cache" },
            { tag: "patterns give a match line", path: "/var/log", patterns: "*.log, *.old",
              line: "/var/log", tip: "/var/log\n匹配：*.log, *.old" },
            { tag: "2,000 characters", path: longPath, patterns: "", line: longPath, tip: longPath }
        ]
    }
    function test_pathLineAndToolTip(data) {
        const panel = makePanel({ cleanupPolicies: [group("a", [rule("r", true, { path: data.path,
                                                                                   patterns: data.patterns })])] })
        openGroups(panel, { a: true }, "cleanup.policyPath.r")
        const line = findChild(panel, "cleanup.policyPath.r")
        compare(line.text, data.line)
        compare(line.truncated, data.line.length > 200)
        verify(line.toolTip === null)
        mouseMove(line, 5, line.height / 2)
        tryVerify(() => line.toolTip !== null && line.toolTip.visible)
        compare(line.toolTip.text, data.tip)
        // However long, the tip stays inside the window.
        tryVerify(() => line.toolTip.opened)
        verify(line.toolTip.width <= testCase.width, "tip width " + line.toolTip.width)
        mouseMove(testCase, testCase.width - 2, testCase.height - 2)
        tryVerify(() => line.toolTip === null)
    }

    function test_longStatusIsElidedWithItsToolTip() {
        const status = "已取消 · " + "部分受限 ".repeat(400)
        const panel = makePanel({ cleanupPolicies: [group("a", [rule("r", true, { scanText: status })])] })
        openGroups(panel, { a: true }, "cleanup.policyStatus.r")
        const label = findChild(panel, "cleanup.policyStatus.r")
        verify(label.truncated)
        const holder = findChild(label, "elidedTextTip")
        verify(holder.toolTip === null)
        mouseMove(label, label.width - 5, label.height / 2)
        tryVerify(() => holder.toolTip !== null && holder.toolTip.opened)
        compare(holder.toolTip.text, status)
        verify(holder.toolTip.width <= testCase.width)
        mouseMove(testCase, 1, 1)
        tryVerify(() => holder.toolTip === null)
    }

    function test_emptyAndFailedRules_data() {
        return [
            { tag: "no policy members", bare: true, props: {}, text: "当前平台没有适用的清理规则" },
            { tag: "empty list", bare: false, props: {}, text: "当前平台没有适用的清理规则" },
            { tag: "broken pack", bare: false, props: { policyError: "rules/broken.json: unexpected end of input" },
              text: "规则加载失败：rules/broken.json: unexpected end of input" }
        ]
    }
    function test_emptyAndFailedRules(data) {
        const panel = makePanel(data.props, data.bare)
        compare(panel.groupCount, 0)
        const empty = shownChild(panel, "cleanup.policyEmpty")
        verify(empty)
        compare(empty.text, data.text)
        const selectAll = findChild(panel, "cleanup.policies.selectAll")
        compare(selectAll.checkState, Qt.Unchecked)
        verify(!selectAll.enabled)
        verify(!findChild(panel, "cleanup.privacyOptions").visible)
    }
}
