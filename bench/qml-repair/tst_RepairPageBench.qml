import QtQuick
import QtTest
import Ostrevo
import "../../tests/qml/repair"

// The repair page's result lists with a batch of 10,000 item, output and
// finding rows: switching between the three list tabs, and a new batch
// arriving, each timed until the first rows are on screen. Run by
// repair-page-bench.sh, which prints the figures.
TestCase {
    id: testCase
    name: "RepairPageBench"
    width: 1366
    height: 768
    when: windowShown
    visible: true

    readonly property int rowCount: 10000
    readonly property int rounds: 12

    RecordingRepairController { id: controller }

    DataRepairPage {
        id: page
        width: 1366
        height: 768
        controller: controller
    }

    function batch(round) {
        const items = [], outputs = [], findings = []
        for (let i = 0; i < rowCount; ++i) {
            const name = "batch-" + round + "-file-" + i + ".jpg"
            items.push({ name: name, path: "", category: "图片", format: "jpg", mode: "快速修复", ok: true,
                         status: "已修复", message: "", confidence: "90%", inputSize: "120.00 KB",
                         outputSize: "120.10 KB", artifactPath: "", artifactIndex: i })
            outputs.push({ name: name.replace(".jpg", "_repaired.jpg"), path: "", role: "repaired photo",
                           kindToken: "repaired-photo", format: "jpg", size: "120.10 KB", artifactIndex: i })
            findings.push({ severity: "警告", kind: "文件结束结构缺失", message: "JPEG EOI marker is missing",
                            repairable: "可修复", confidence: "90%", offset: String(i), length: "0" })
        }
        return { items: items, outputs: outputs, findings: findings }
    }

    function publish(rows) {
        controller.resultTitle = "批量任务完成"
        controller.findingRows = rows.findings
        controller.actionRows = []
        controller.artifactRows = rows.outputs
        controller.itemRows = rows.items
    }

    function firstShown(list, firstName) {
        for (let i = 0; i < list.contentItem.children.length; ++i) {
            const title = findChild(list.contentItem.children[i], "repair.rowTitle")
            if (title && title.visible && title.text === firstName)
                return true
        }
        return false
    }

    // Milliseconds from `change` until the list shows its first row. The
    // stand-in's own garbage is collected before the clock starts.
    function timeUntilShown(change, firstName) {
        const list = findChild(page, "repair.resultList")
        gc()
        const started = Date.now()
        change()
        waitForRendering(list)
        const ceiling = started + 600000
        while (!firstShown(list, firstName) && Date.now() < ceiling)
            wait(1)
        verify(firstShown(list, firstName), firstName)
        return Date.now() - started
    }

    function summary(figures) {
        const sorted = figures.slice().sort((a, b) => a - b)
        return "median " + sorted[Math.floor(sorted.length / 2)] + " ms, max " + sorted[sorted.length - 1] + " ms"
    }

    function test_listTabsAndNewBatches() {
        page.tab = 4
        publish(batch(0))
        page.outputTab = 0
        waitForRendering(page)
        const firsts = ["batch-0-file-0.jpg", "警告", "batch-0-file-0_repaired.jpg"]
        const switches = []
        for (let round = 0; round < rounds; ++round) {
            const tab = (round + 1) % 3
            switches.push(timeUntilShown(() => page.outputTab = tab, firsts[tab]))
        }
        page.outputTab = 0
        waitForRendering(page)
        const batches = []
        for (let round = 1; round <= rounds; ++round) {
            const rows = batch(round)
            batches.push(timeUntilShown(() => publish(rows), "batch-" + round + "-file-0.jpg"))
        }
        console.log("BENCH tab-switch " + summary(switches) + " over " + switches.length)
        console.log("BENCH new-batch " + summary(batches) + " over " + batches.length)
    }
}
