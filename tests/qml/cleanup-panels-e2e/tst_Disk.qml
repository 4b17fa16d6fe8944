import QtQuick
import QtTest
import Ostrevo

// The disk analysis panel on the real cleanup controller, where the page
// places it, over the ~/Documents tree that run-cleanup-panels-e2e.sh made;
// every figure is held against what find and du said of the same tree.
TestCase {
    id: testCase
    name: "DiskPanelE2e"
    width: 1366
    height: 768
    when: windowShown
    visible: true

    SystemCleanupPage {
        id: page
        width: 1300
        height: 740
    }

    readonly property var expected: JSON.parse(e2eFiles.readText(e2eWork + "/disk.json"))

    function item(parent, name) {
        const found = findChild(parent, name)
        verify(found, name)
        return found
    }

    function press(parent, name) {
        const button = item(parent, name)
        verify(button.visible && button.enabled, name)
        mouseClick(button)
    }

    function rowFor(list, objectName) {
        waitForRendering(list)
        list.forceLayout()
        for (let row = 0; row < list.count; ++row) {
            list.positionViewAtIndex(row, ListView.Contain)
            const found = list.itemAtIndex(row)
            if (found && found.objectName === objectName)
                return found
        }
        return null
    }

    function bytesText(bytes) {
        if (bytes < 1024)
            return bytes + " B"
        const units = ["KB", "MB", "GB", "TB"]
        let value = bytes / 1024
        let unit = 0
        while (value >= 1024 && unit < 3) {
            value /= 1024
            ++unit
        }
        return value.toFixed(2) + " " + units[unit]
    }

    function rows(model) {
        const out = []
        for (let row = 0; row < model.rowCount(); ++row)
            out.push(model.data(model.index(row, 0), 256))
        return out
    }

    function settle(panel, model) {
        tryVerify(() => !item(panel, "disk.filterDelay").running && !model.updating, patience)
    }

    function typeInto(field, text) {
        field.forceActiveFocus()
        field.selectAll()
        keyClick(Qt.Key_Backspace)
        for (let i = 0; i < text.length; ++i)
            keyClick(text.charAt(i))
    }

    function childNames(model) {
        return rows(model).map(row => row.name).sort()
    }

    function test_diskAnalysisAgreesWithFind() {
        const controller = page.controller
        verify(controller === cleanupController)
        item(page, "cleanup.modeTabs").selected(4)
        tryCompare(page, "mode", 4)
        const panel = item(page, "disk.panel")
        const model = controller.diskAnalysisModel
        const root = expected.root

        // The "文档" row, then the page's analyse button.
        const locations = item(panel, "disk.locations")
        const documents = rowFor(locations, "disk.location." + root)
        verify(documents, root)
        compare(documents.modelData.name, "文档")
        mouseClick(documents)
        compare(controller.selectedPath, root)
        compare(item(page, "cleanup.analyze").text, "开始分析")
        press(page, "cleanup.analyze")
        tryVerify(() => !controller.busy && model.ready, patience)
        settle(panel, model)

        // View 0: every file, as find counts them and their bytes.
        compare(model.count, expected.files)
        const all = rows(model)
        verify(all.every(row => row.directory === false))
        compare(all.reduce((sum, row) => sum + row.size, 0), expected.bytes)
        compare(model.summary, "显示 %1 项 · 合计 %2".arg(expected.files).arg(bytesText(expected.bytes)))
        compare(item(panel, "disk.status").text, model.summary)

        // View 1: each folder's size and counts, and moving as find says.
        item(panel, "disk.views").selected(1)
        tryVerify(() => panel.showTree, patience)
        settle(panel, model)
        compare(model.currentPath, root)
        const checkFolder = path => {
            compare(childNames(model), expected.folders[path].children.slice().sort(), path)
            for (const row of rows(model)) {
                if (!row.directory)
                    continue
                const figures = expected.folders[row.path]
                verify(figures, row.path)
                compare([row.size, row.fileCount, row.directoryCount],
                        [figures.size, figures.files, figures.directories], row.path)
            }
        }
        checkFolder(root)
        const list = item(panel, "disk.results")
        for (const name of ["l1", "l2", "l3"]) {
            const folder = model.currentPath + "/" + name
            const row = rowFor(list, "disk.row." + folder)
            verify(row, folder)
            mouseDoubleClickSequence(item(row, "disk.rowName"))
            tryCompare(model, "currentPath", folder, patience)
            settle(panel, model)
            checkFolder(folder)
        }
        press(panel, "disk.goUp")
        tryCompare(model, "currentPath", root + "/l1/l2", patience)
        settle(panel, model)
        checkFolder(root + "/l1/l2")
        press(panel, "disk.goRoot")
        tryCompare(model, "currentPath", root, patience)
        settle(panel, model)
        checkFolder(root)

        // View 2: each type's count as find grouped by the analysis's rule,
        // and its click lists that many files.
        item(panel, "disk.views").selected(2)
        const types = item(panel, "disk.types")
        const rowsOfTypes = controller.extensionItems
        compare(rowsOfTypes.map(row => row.name).sort(), Object.keys(expected.types).sort())
        for (let index = 0; index < rowsOfTypes.length; ++index) {
            const type = rowsOfTypes[index]
            compare(Number(type.count), expected.types[type.name], type.name)
            item(panel, "disk.views").selected(2)
            waitForRendering(types)
            const typeRow = rowFor(types, "disk.type." + type.name)
            verify(typeRow, type.name)
            mouseClick(typeRow, 10, typeRow.height / 2)
            compare(panel.view, 0)
            settle(panel, model)
            compare(model.count, expected.types[type.name], type.name)
        }

        // A minimum of 1.5 MB lists exactly the files of at least 1,572,864 bytes.
        const typeFilter = item(panel, "disk.extensionFilter")
        typeFilter.currentIndex = 0
        typeFilter.activated(0)
        compare(item(panel, "disk.unit").currentText, "MB")
        typeInto(item(panel, "disk.minimum"), "1.5")
        settle(panel, model)
        compare(rows(model).map(row => row.path).sort(), expected.large)
        typeInto(item(panel, "disk.minimum"), "abc")
        settle(panel, model)
        compare(item(panel, "disk.status").text, "请输入有效的非负文件大小")
        compare(model.count, 0)
        compare(item(panel, "disk.emptyText").text, "当前条件下没有匹配项")
    }
}
