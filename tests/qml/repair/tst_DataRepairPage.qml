import QtQuick
import QtTest
import Ostrevo

TestCase {
    id: testCase
    name: "DataRepairPage"
    width: 1100
    height: 700
    when: windowShown
    visible: true

    Component {
        id: controllerComponent
        RecordingRepairController {}
    }
    Component {
        id: pageComponent
        DataRepairPage { width: 1100; height: 700 }
    }
    Component {
        id: stripComponent
        TabStrip {}
    }

    readonly property var item: ({ name: "broken photo #1.jpg", format: "jpg", status: "已修复",
                                   message: "修复完成，已写入输出文件。", artifactIndex: 0 })
    readonly property var failedItem: ({ name: "gone.jpg", format: "jpg", status: "失败", message: "读取失败",
                                         artifactIndex: -1 })
    readonly property var finding: ({ severity: "警告", kind: "缺少文件尾", repairable: "可修复",
                                      message: "JPEG 文件缺少结束标记。" })
    readonly property var action: ({ name: "append eoi", message: "在文件末尾补写结束标记。" })
    readonly property var output: ({ name: "photo_repaired.jpg", role: "修复后的照片", size: "182.42 KB",
                                     format: "jpg", artifactIndex: 0 })

    function makePage(properties) {
        // The controller outlives the page, as the real one does.
        const controller = controllerComponent.createObject(testCase, properties || {})
        const page = createTemporaryObject(pageComponent, testCase, { controller: controller })
        return page
    }

    function finish(controller, rows) {
        controller.resultTitle = "修复完成"
        controller.resultMessage = "任务完成，已生成修复产物。"
        controller.itemRows = rows.items || []
        controller.findingRows = rows.findings || []
        controller.actionRows = rows.actions || []
        controller.artifactRows = rows.outputs || []
        controller.busy = false
    }

    function visibleItems(root, objectName) {
        const found = []
        const walk = item => {
            if (!item || item.visible === false)
                return
            if (item.objectName === objectName)
                found.push(item)
            for (let i = 0; i < item.children.length; ++i)
                walk(item.children[i])
        }
        walk(root)
        return found
    }

    function shown(page, objectName) {
        return visibleItems(page, objectName).length > 0
    }

    function test_tabOutsideRangeFallsBackAndNamesTheCategory() {
        const page = makePage()
        const categories = ["auto", "video", "photo", "document", ""]
        for (let tab = 0; tab < 5; ++tab) {
            page.tab = tab
            compare(page.category, categories[tab])
        }
        for (const wrong of [5, -1]) {
            page.tab = 3
            page.tab = wrong
            compare(page.tab, 0)
        }
    }

    function test_patterns_data() {
        return [
            { tag: "comma", text: "*.mp4,*.jpg", expected: ["*.mp4", "*.jpg"] },
            { tag: "comma and blank", text: "*.mp4, *.jpg", expected: ["*.mp4", "*.jpg"] },
            { tag: "full-width comma", text: "*.mp4，*.jpg", expected: ["*.mp4", "*.jpg"] },
            { tag: "semicolon", text: "*.mp4;*.jpg", expected: ["*.mp4", "*.jpg"] },
            { tag: "full-width semicolon", text: "*.mp4；*.jpg", expected: ["*.mp4；*.jpg"] },
            { tag: "blanks", text: "   ", expected: [] },
            { tag: "empty", text: "", expected: [] },
            { tag: "leading comma", text: ",*.jpg", expected: ["", "*.jpg"] }
        ]
    }

    function test_patterns(data) {
        compare(makePage().patterns(data.text), data.expected)
    }

    function test_batchCallsCarryPatternsModeAndRecursion() {
        const page = makePage({ batchRoot: "/data/photos" })
        page.tab = 4
        page.reviewPatterns("*.mp4，*.jpg", "*.tmp")
        page.analyze()
        compare(page.controller.callsOf("batchAnalyze"), [["batchAnalyze", ["*.mp4", "*.jpg"], ["*.tmp"], true]])
        page.controller.busy = false
        page.repair()
        compare(page.controller.callsOf("batchRepair"),
                [["batchRepair", "快速修复", ["*.mp4", "*.jpg"], ["*.tmp"], true, true, false]])
    }

    function test_openShellFile() {
        const page = makePage({ busy: true })
        const controller = page.controller
        page.tab = 2
        page.openShellFile("file:///tmp/a.jpg")
        compare(controller.calls, [], "ignored during a run")
        compare(page.tab, 2)

        controller.busy = false
        page.openShellFile("")
        compare(page.tab, 0)
        compare(controller.calls, [])
        const chooser = findChild(page, "repair.inputDialog")
        tryCompare(chooser, "opened", true)
        chooser.close()
        tryCompare(chooser, "visible", false)

        page.tab = 3
        const url = "file:///tmp/%E6%8A%A5%E5%91%8A%20%231%20100%25.jpg"
        page.openShellFile(url)
        compare(page.tab, 0)
        compare(controller.calls, [["clearSample"], ["setInputFile", url]])
    }

    function test_repairSwitchesToThePreviewOnlyWithOutputs() {
        const page = makePage({ inputPath: "/tmp/a.jpg" })
        const controller = page.controller
        page.tab = 2
        page.repair()
        compare(controller.callsOf("repair"), [["repair", "photo", "快速修复", true, false]])
        verify(page.previewAfterRepair)
        page.previewIndex = 1
        finish(controller, { items: [item], outputs: [output] })
        compare(page.outputTab, 3)
        compare(page.previewIndex, -1)
        compare(page.previewAfterRepair, false)
        compare(controller.callsOf("preparePreview"), [["preparePreview", -1], ["preparePreview", -1]])

        // Without outputs the result tab stays; an analysis never switches.
        page.outputTab = 1
        page.repair()
        finish(controller, { items: [failedItem] })
        compare(page.outputTab, 1)
        page.analyze()
        compare(page.previewAfterRepair, false)
        finish(controller, { items: [item], outputs: [output] })
        compare(page.outputTab, 1)
    }

    function test_refusedRepairDropsTheSwitch() {
        const page = makePage({ inputPath: "/tmp/a.jpg", refuseStart: true })
        page.repair()
        compare(page.controller.callsOf("repair").length, 1)
        compare(page.previewAfterRepair, false)
        // A second press during a run does not reach the controller.
        page.controller.refuseStart = false
        page.repair()
        page.repair()
        compare(page.controller.callsOf("repair").length, 2)
    }

    function test_previewRequests() {
        const page = makePage()
        const controller = page.controller
        finish(controller, { items: [item], outputs: [output] })
        controller.calls = []
        page.showPreview(0)
        compare(page.outputTab, 3)
        compare(controller.calls, [["preparePreview", 0]])
        page.showPreview(1)
        compare(controller.calls[1], ["preparePreview", 1])
        page.outputTab = 0
        compare(controller.calls[2], ["releasePreview"])
        page.outputTab = 3
        compare(controller.calls[3], ["preparePreview", 1])
        page.visible = false
        compare(controller.calls[4], ["releasePreview"])
        compare(findChild(page, "repair.preview").active, false, "hidden, the panel stops its player")
        page.visible = true
        compare(controller.calls[5], ["preparePreview", 1])
        // A save ending on the preview tab asks again for the current output.
        controller.busy = true
        controller.busy = false
        compare(controller.calls[6], ["preparePreview", -1])
        controller.calls = []
        page.destroy()
        tryVerify(() => controller.calls.length > 0)
        compare(controller.calls, [["releasePreview"]])
    }

    // The room the page gives its result tabs in a window of the minimum size
    // beside the wider sidebar of the European languages: in every language
    // the four labels stay on one line there, whole and readable, whichever
    // of them is current and so bold.
    function test_resultTabsKeepOneLineAtTheMinimumSize() {
        const page = makePage()
        page.width = 1100 - 236 - 48
        finish(page.controller, { items: [item] })
        const room = findChild(page, "repair.resultTabs")
        tryVerify(() => room.visible && room.width > 0)
        const sources = ["文件结果", "诊断详情", "输出文件", "预览"]
        for (const code of ["zh_CN", "zh_TW", "ja_JP", "ko_KR", "en_US", "fr_FR", "de_DE", "it_IT", "es_ES"]) {
            const strip = createTemporaryObject(stripComponent, testCase,
                                                { width: room.width, height: 42, singleLine: room.singleLine,
                                                  tabs: sources.map(source => catalogues.text(code, source)) })
            for (let current = 0; current < sources.length; ++current) {
                strip.currentIndex = current
                for (let i = 0; i < sources.length; ++i) {
                    const label = findChild(findChild(strip, "tabStrip.tab" + i), "tabStrip.label")
                    const where = code + " tab " + i + " (current " + current + "): " + label.text
                    tryVerify(() => label.width > 0, 1000, where)
                    verify(!label.truncated && label.implicitWidth <= label.width, where + " " + label.implicitWidth
                           + " > " + label.width)
                    verify(label.font.pixelSize >= 12, where + " at " + label.font.pixelSize + " px")
                }
            }
        }
    }

    function test_faces() {
        const page = makePage()
        const controller = page.controller
        verify(shown(page, "layout.repair.empty"))
        verify(!shown(page, "repair.progressRow"))
        compare(findChild(page, "repair.resultTitle").text, "诊断与结果")
        compare(findChild(page, "repair.emptyTitle").text, "添加文件后先分析")
        compare(findChild(page, "repair.status").text, "请选择文件开始数据修复。")
        // The empty batch tab asks for a folder, not a file.
        page.tab = 4
        compare(findChild(page, "repair.emptyTitle").text, "添加目录后先分析")
        compare(findChild(page, "repair.status").text, "请选择目录开始批量修复。")
        page.tab = 0

        controller.busy = true
        controller.resultTitle = "执行中"
        controller.resultMessage = ""
        verify(!shown(page, "layout.repair.empty"))
        verify(shown(page, "repair.progressRow"))
        verify(findChild(page, "repair.progress").indeterminate)
        verify(shown(page, "repair.resultTabs"))
        verify(shown(page, "repair.emptyList"))

        finish(controller, { items: [item], outputs: [output] })
        page.outputTab = 0
        verify(!shown(page, "repair.progressRow"))
        verify(shown(page, "repair.resultMessage"))
        verify(!shown(page, "repair.counters"), "counters only on the batch tab")
        page.tab = 4
        verify(shown(page, "repair.counters"))
        compare(findChild(page, "repair.counters").text,
                "已检查 0  ·  已修复 0  ·  部分修复 0  ·  未改动 0  ·  失败 0  ·  已跳过 0")

        // Saving keeps the result and adds the progress row.
        controller.exporting = true
        controller.busy = true
        controller.progress = 40
        verify(shown(page, "repair.progressRow"))
        verify(shown(page, "repair.resultMessage"))
        compare(findChild(page, "repair.progress").value, 0.4)
        mouseClick(findChild(page, "repair.cancel"))
        compare(controller.callsOf("cancel").length, 1)

        controller.busy = false
        controller.resultOk = false
        controller.resultMessage = "失败原因 ".repeat(400)
        const message = findChild(page, "repair.resultMessage")
        compare(message.color, Theme.warning)
        verify(message.lineCount <= 3)
        tryVerify(() => message.truncated)
    }

    function test_busyDisablesInputs() {
        const page = makePage({ inputPath: "/tmp/a.jpg", samplePath: "/tmp/s.jpg", batchRoot: "/tmp" })
        finish(page.controller, { items: [item], outputs: [output] })
        page.tab = 4
        const inputs = ["repair.tabs", "repair.chooseInput", "repair.chooseSample", "repair.clearSample",
                        "repair.mode", "repair.extractPreview", "repair.include", "repair.exclude",
                        "repair.recursive", "repair.saveResults", "repair.analyze", "repair.start", "repair.rowPreview"]
        for (const name of inputs)
            verify(findChild(page, name).enabled, name)
        verify(!findChild(page, "repair.keepOriginal").enabled)
        page.controller.busy = true
        for (const name of inputs)
            verify(!findChild(page, name).enabled, name)
        verify(findChild(page, "repair.cancel").enabled)
        verify(findChild(page, "repair.resultTabs").enabled)
    }

    function test_rowTexts() {
        const page = makePage()
        finish(page.controller, { items: [item, failedItem], findings: [finding], actions: [action], outputs: [output] })
        const expectations = [
            { tab: 0, titles: ["broken photo #1.jpg", "gone.jpg"],
              details: ["已修复  jpg\n修复完成，已写入输出文件。", "失败  jpg\n读取失败"], buttons: 1 },
            { tab: 1, titles: ["警告", "append eoi"],
              details: ["可修复  \nJPEG 文件缺少结束标记。", "  \n在文件末尾补写结束标记。"], buttons: 0 },
            { tab: 2, titles: ["photo_repaired.jpg"], details: ["修复后的照片 · 182.42 KB"], buttons: 1 }
        ]
        for (const expected of expectations) {
            page.outputTab = expected.tab
            const list = findChild(page, "repair.resultList")
            tryCompare(list, "count", expected.titles.length)
            waitForRendering(list)
            compare(visibleItems(list, "repair.rowTitle").map(text => text.text), expected.titles)
            compare(visibleItems(list, "repair.rowDetail").map(text => text.text), expected.details)
            compare(visibleItems(list, "repair.rowPreview").length, expected.buttons)
            compare(visibleItems(list, "repair.rowSave").length, expected.buttons)
        }
        // A finding without severity is titled by its kind, then "诊断".
        page.controller.findingRows = [{ kind: "缺少文件尾" }, {}]
        page.controller.actionRows = []
        page.outputTab = 1
        tryCompare(findChild(page, "repair.resultList"), "count", 2)
        compare(visibleItems(page, "repair.rowTitle").map(text => text.text), ["缺少文件尾", "诊断"])
    }

    function test_rowButtonsAndSaveButton() {
        const page = makePage()
        const controller = page.controller
        verify(!shown(page, "repair.saveResults"))
        finish(controller, { items: [item], outputs: [output, Object.assign({}, output, { artifactIndex: 1 })] })
        page.outputTab = 2
        tryCompare(findChild(page, "repair.resultList"), "count", 2)
        waitForRendering(page)
        const save = findChild(page, "repair.saveResults")
        verify(save.visible)
        compare(save.text, "保存修复文件")
        page.tab = 4
        compare(save.text, "保存全部结果")

        const rowSave = visibleItems(page, "repair.rowSave")[1]
        mouseClick(rowSave)
        const chooser = findChild(page, "repair.saveDialog")
        tryCompare(chooser, "opened", true)
        compare(chooser.index, 1)
        chooser.close()
        tryCompare(chooser, "visible", false)

        mouseClick(visibleItems(page, "repair.rowPreview")[1])
        compare(page.outputTab, 3)
        compare(page.previewIndex, 1)
        compare(controller.callsOf("preparePreview").pop(), ["preparePreview", 1])

        mouseClick(save)
        tryCompare(chooser, "opened", true)
        compare(chooser.index, -1)
        chooser.finish(scratchFolder)
        compare(controller.callsOf("saveOutputsTo"), [["saveOutputsTo", "file://" + scratchFolder, -1]])
    }

    function test_emptyListTexts() {
        const page = makePage()
        finish(page.controller, {})
        const texts = ["暂无记录", "暂无记录", "本次操作未生成输出文件"]
        for (let tab = 0; tab < 3; ++tab) {
            page.outputTab = tab
            verify(shown(page, "repair.emptyList"))
            compare(findChild(page, "repair.emptyList").text, texts[tab])
        }
    }

    function test_longInputPathKeepsThePanelsSideBySide() {
        const path = "/home/用户 名/" + "照片 备份 #1 %20/".repeat(30) + "破损 照片.jpg"
        verify(path.length >= 400)
        const page = makePage()
        const input = findChild(page, "layout.repair.input")
        const result = findChild(page, "layout.repair.result")
        waitForRendering(page)
        const widths = [input.width, result.width]
        page.controller.inputPath = path
        waitForRendering(page)
        compare(findChild(page, "repair.inputField").text, path)
        compare([input.width, result.width], widths, "the path does not widen its panel")
        verify(result.mapToItem(page, 0, 0).x >= input.mapToItem(page, 0, 0).x + input.width)
    }

    function test_largeBatchBuildsOnlyVisibleRows() {
        const page = makePage()
        const rows = []
        for (let i = 0; i < 10000; ++i)
            rows.push({ name: "file-" + i + ".jpg", format: "jpg", status: "已修复", message: "", artifactIndex: i })
        finish(page.controller, { items: rows })
        const list = findChild(page, "repair.resultList")
        tryCompare(list, "count", 10000)
        waitForRendering(list)
        verify(visibleItems(list, "repair.rowTitle").length < 40)
        list.positionViewAtEnd()
        waitForRendering(list)
        verify(visibleItems(list, "repair.rowTitle").some(text => text.text === "file-9999.jpg"))
    }
}
