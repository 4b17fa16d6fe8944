import QtQuick
import QtQuick.Layouts
import QtTest
import Ostrevo
import "../cleanup-panels"

// The cleanup page's four panels in the room the page leaves them in a
// 1100 x 680 window (sidebar, heading, tabs, summary header, progress bar
// and action bar taken off), filled by a stand-in controller and grabbed in
// the light and the dark theme for scripts/ui-screenshots.sh. No laid-out
// item may end outside its layout.
TestCase {
    id: testCase
    name: "CleanupPanelsGallery"
    width: 1100
    height: 680
    when: windowShown
    visible: true

    readonly property string outputDir: typeof galleryOutputDir !== "undefined" ? galleryOutputDir : ""
    // The page's mode area at 1100 x 680 with the wider sidebar of the
    // European languages.
    readonly property rect area: Qt.rect(260, 330, 816, 270)
    readonly property string longPath: "/home/user/.var/app/" + "org.example.Viewer/cache/".repeat(80) + "thumbnails"

    function rule(id, title, extra) {
        return Object.assign({ id: id, title: title, category: "system-cache", path: "/home/user/.cache/" + id,
                               patterns: "*", risk: "安全", action: "删除", checked: true, scanState: "",
                               scanText: "待扫描", scanCount: 0, scanBytes: 0 }, extra || {})
    }

    RecordingCleanupController {
        id: controller
        selectedMode: 2
        privacyOptions: [{ id: "NoRecentDocsHistory", title: "不记录最近打开的文档", checked: true },
                         { id: "ClearRecentDocsOnExit", title: "注销时清除最近文档记录", checked: false },
                         { id: "NoInstrumentation", title: "不记录应用运行统计", checked: false }]
        cleanupPolicies: [
            { category: "system-cache", title: "系统垃圾", checkState: 1, selectedCount: 2, scanning: true,
              scanText: "正在扫描 · 已完成 1/2 · 12 项 · 3.20 MB",
              rules: [rule("linux.thumbnails", "缩略图缓存", { scanState: "complete", scanText: "12 项 · 3.20 MB",
                                                               path: testCase.longPath + "\n/tmp\n/var/tmp" }),
                      rule("linux.tool", "系统工具项", { scanState: "scanning", scanText: "正在扫描…", action: "系统工具" }),
                      rule("linux.off", "未勾选的规则", { checked: false, scanText: "未勾选", risk: "激进" })] },
            { category: "browser-cache", title: "浏览器缓存", checkState: 2, selectedCount: 1, scanning: false,
              scanText: "", rules: [rule("linux.browser", "浏览器缓存")] }
        ]
        deepScanRoots: ["/", "/home/user/Projects"]
        diskRoots: [{ path: "/", displayName: "/", totalBytes: 512e9, usedBytes: 300e9, fileSystem: "ext4",
                      totalText: "476.84 GB", freeText: "197.44 GB", freePercent: 41.41 },
                    { path: "/mnt/backup", displayName: "Backup (/mnt/backup)", totalBytes: 2e12, usedBytes: 1.9e12,
                      fileSystem: "", totalText: "1.82 TB", freeText: "93.13 GB", freePercent: 5 }]
        slimmingItems: [
            { id: "linux.journal", title: "系统日志", path: "/var/log/journal", sizeText: "1.20 GB", scanState: "complete",
              recommendation: "可清理候选", selectable: true, checkState: 2, scanChecked: true, count: 4,
              systemAction: "disk-cleanup", description: "旧的系统日志可以清理；清理后无法查看以前的日志。" },
            { id: "linux.locale", title: "语言资源", path: "/usr/share/locale\n/usr/share/i18n", sizeText: "正在分析…",
              scanState: "scanning", recommendation: "建议保留", selectable: false, checkState: 0, scanChecked: true,
              count: 0, systemAction: "language", description: "" },
            { id: "linux.flatpak", title: "未使用的运行时", path: testCase.longPath, sizeText: "至少 640.00 MB",
              scanState: "complete", recommendation: "可清理候选", selectable: true, checkState: 1, scanChecked: true,
              count: 9, systemAction: "", description: "" }
        ]
    }

    Rectangle {
        id: canvas
        width: testCase.width
        height: testCase.height
        color: Theme.canvas

        Item {
            id: area
            x: testCase.area.x
            y: testCase.area.y
            width: testCase.area.width
            height: testCase.area.height

            // Mode 2, policy view.
            CleanupPolicyPanel {
                id: policyPanel
                anchors.fill: parent
                visible: false
                controller: controller
            }
            // Mode 1, policy view: the sources column beside the rules.
            RowLayout {
                id: deepArea
                anchors.fill: parent
                visible: false
                spacing: 12
                DeepCleanupSources {
                    controller: controller
                    Layout.preferredWidth: 286
                    Layout.maximumWidth: 286
                    Layout.minimumWidth: 260
                    Layout.fillHeight: true
                }
                DeepCleanupPolicies {
                    controller: controller
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                }
            }
            // Mode 3, result view, the journal selected.
            SystemSlimmingPanel {
                id: slimmingPanel
                anchors.fill: parent
                visible: false
                controller: controller
            }
        }
    }

    function isLayout(item) {
        const type = String(item)
        return type.startsWith("QQuickRowLayout") || type.startsWith("QQuickColumnLayout")
    }

    // Every visible item a layout placed lies inside that layout.
    function outsideItems(root) {
        const found = []
        const walk = item => {
            if (!item || item.visible === false)
                return
            const parent = item.parent
            if (parent && isLayout(parent) && item.width > 1 && item.height > 1
                    && (item.x < -0.5 || item.y < -0.5 || item.x + item.width > parent.width + 0.5
                        || item.y + item.height > parent.height + 0.5))
                found.push(String(item) + " " + item.objectName + " at " + item.x + "," + item.y + " "
                           + item.width + "x" + item.height + " in " + parent.width + "x" + parent.height)
            for (let i = 0; i < item.children.length; ++i)
                walk(item.children[i])
        }
        walk(root)
        return found
    }

    function show(scene) {
        for (const item of [policyPanel, deepArea, slimmingPanel])
            item.visible = item === scene
        // Layouts place their items when polished, and a layout made inside a
        // delegate gets its size a frame or more later on a busy machine: wait
        // until every item is placed, then name any that stays outside.
        tryVerify(() => !isPolishScheduled(scene))
        const deadline = Date.now() + patience
        while (outsideItems(scene).length > 0 && Date.now() < deadline)
            wait(20)
        compare(outsideItems(scene), [])
    }

    function grab(file) {
        for (const dark of [false, true]) {
            appearanceController.dark = dark
            appearanceController.appearanceChanged()
            wait(300)
            const image = grabImage(canvas)
            compare(image.width, testCase.width)
            if (outputDir !== "")
                image.save(outputDir + "/" + file + (dark ? "-dark.png" : "-light.png"))
        }
        appearanceController.dark = false
        appearanceController.appearanceChanged()
    }

    function test_policyPanel() {
        controller.selectedMode = 2
        show(policyPanel)
        grab("cleanup-policies")
    }

    function test_deepPanels() {
        controller.selectedMode = 1
        show(deepArea)
        grab("cleanup-deep")
    }

    function test_slimmingPanel() {
        controller.selectedMode = 3
        show(slimmingPanel)
        grab("cleanup-slimming")
    }
}
