import QtQuick
import QtTest
import Ostrevo

// The repair page on the real repair controller: a cut photo repaired,
// previewed and saved, a cut PDF analysed, and the folder of both repaired
// and saved as a batch, every file chosen through the page's own choosers.
// run-repair-e2e.sh judges what was saved with the formats' own tools.
TestCase {
    id: testCase
    name: "RepairPageE2e"
    width: 1100
    height: 700
    when: windowShown
    visible: true

    readonly property string inputFolder: e2eWork + "/输入 文件"
    readonly property string photo: inputFolder + "/cut photo #1.jpg"
    readonly property string pdf: inputFolder + "/report %20.pdf"

    DataRepairPage {
        id: page
        width: 1100
        height: 700
    }

    function choose(buttonName, dialogName, path) {
        const button = findChild(page, buttonName)
        verify(button.enabled, buttonName)
        mouseClick(button)
        const dialog = findChild(page, dialogName)
        tryCompare(dialog, "opened", true)
        findChild(dialog.contentItem, "fileDialog.name").text = path
        mouseClick(findChild(dialog.contentItem, "fileDialog.accept"))
        tryCompare(dialog, "visible", false)
    }

    function press(objectName) {
        const button = findChild(page, objectName)
        verify(button.visible && button.enabled, objectName)
        mouseClick(button)
    }

    function waitForResult(title) {
        tryVerify(() => !page.controller.busy && page.controller.resultTitle === title, patience,
                  "waiting for " + title + "; status: " + page.controller.statusMessage)
    }

    function saveAllTo(folder) {
        const names = page.controller.artifactRows.map(row => row.name)
        verify(names.length > 0)
        verify(e2eFiles.writeText(folder + ".expected", names.join("\n") + "\n"))
        press("repair.saveResults")
        const dialog = findChild(page, "repair.saveDialog")
        tryCompare(dialog, "opened", true)
        findChild(dialog.contentItem, "fileDialog.name").text = folder
        mouseClick(findChild(dialog.contentItem, "fileDialog.accept"))
        tryVerify(() => !page.controller.busy && page.controller.phase === "保存完成", patience,
                  "saving; status: " + page.controller.statusMessage)
        // Every output saved: the counts by outcome add up to them all.
        const status = String(page.controller.statusMessage)
        verify(status.startsWith("已保存 ") && status.indexOf("/") < 0, status)
        compare((status.match(/\d+/g) || []).reduce((sum, n) => sum + Number(n), 0), names.length, status)
    }

    function rowDetails() {
        const list = findChild(page, "repair.resultList")
        const texts = []
        for (let i = 0; i < list.contentItem.children.length; ++i) {
            const row = list.contentItem.children[i]
            const detail = findChild(row, "repair.rowDetail")
            if (detail && row.visible)
                texts.push(detail.text)
        }
        return texts
    }

    function test_1_repairPreviewAndSaveAPhoto() {
        compare(page.controller, dataRepairController)
        choose("repair.chooseInput", "repair.inputDialog", photo)
        compare(page.controller.inputPath, photo)
        press("repair.start")
        waitForResult("修复完成")
        compare(findChild(page, "repair.resultTitle").text, "修复完成")
        compare(page.outputTab, 3)
        tryVerify(() => page.controller.hasPreview, patience)
        compare(page.controller.previewKind, "image")
        verify(findChild(page, "repair.previewImage").source.toString() !== "")

        page.outputTab = 0
        tryCompare(findChild(page, "repair.resultList"), "count", 1)
        waitForRendering(page)
        // The part of the picture after the cut is lost, and the row says so.
        const detail = rowDetails()[0]
        verify(detail.startsWith("部分修复  jpg\n"), detail)
        compare(page.controller.itemRows[0].status, "部分修复")
        saveAllTo(e2eWork + "/saved-photo")
    }

    function test_2_analyseAPdf() {
        page.outputTab = 1
        choose("repair.chooseInput", "repair.inputDialog", pdf)
        compare(page.controller.inputPath, pdf)
        press("repair.analyze")
        waitForResult("智能分析完成")
        compare(page.controller.artifactRows.length, 0)
        compare(page.outputTab, 1)
        verify(!findChild(page, "repair.saveResults").visible)
    }

    function test_3_repairAndSaveTheFolder() {
        page.tab = 4
        choose("repair.chooseInput", "repair.batchDialog", inputFolder)
        compare(page.controller.batchRoot, inputFolder)
        press("repair.start")
        waitForResult("批量任务完成")
        compare(findChild(page, "repair.saveResults").text, "保存全部结果")
        saveAllTo(e2eWork + "/saved-batch")
    }
}
