import QtQuick
import QtTest
import Ostrevo

TestCase {
    id: testCase
    name: "RecoverySourcePanel"
    width: 1000
    height: 640
    when: windowShown
    visible: true

    Component {
        id: controllerComponent
        RecordingRecoveryController {
            property int refreshCount: 0
            function modeDescription(mode) { return "mode " + mode }
            function refreshDevices() { ++refreshCount }
        }
    }
    // A stand-in that carries only the members every controller has.
    Component {
        id: bareControllerComponent
        RecordingRecoveryController {}
    }
    Component {
        id: panelComponent
        RecoverySourcePanel { width: 1000; height: 640 }
    }
    SignalSpy { id: scanSpy; signalName: "scanRequested" }

    readonly property var pictures: "jpg,jpeg,jpe,png,gif,bmp,tif,tiff,webp,heic,heif,raw,cr2,nef,arw,dng,psd,ico,icns,tga,avif,svg".split(",")

    function volume(name, label) {
        return { displayName: label || name, name: name, isVolume: true, isImage: false, canScan: true,
                 fileSystem: "NTFS", sizeText: "10 GB" }
    }
    function disk(name) {
        return { displayName: name, name: name, isVolume: false, isImage: false, canScan: true, fileSystem: "" }
    }
    function image(path) {
        return { displayName: path, name: path, isVolume: false, isImage: true, canScan: true, fileSystem: "FAT32" }
    }

    function makePanel(props, controllerProps, bare) {
        const controller = createTemporaryObject(bare ? bareControllerComponent : controllerComponent, testCase,
                                                 controllerProps || {})
        const all = Object.assign({ controller: controller }, props || {})
        const panel = createTemporaryObject(panelComponent, testCase, all)
        verify(panel)
        // The settings column places its boxes when it is polished.
        const settingsColumn = findChild(panel, "recovery.settingsColumn")
        tryVerify(() => !isPolishScheduled(settingsColumn))
        scanSpy.clear()
        scanSpy.target = panel
        return panel
    }

    function allGroupExtensions(panel) {
        let all = []
        for (let i = 0; i < 5; ++i)
            all = all.concat(panel.typeGroups[i].extensions.split(","))
        return all
    }

    function test_groupsHold108DistinctExtensions() {
        const all = allGroupExtensions(makePanel())
        compare(all.length, 108)
        compare(new Set(all).size, 108)
    }

    function test_normalizedFilters_data() {
        return [
            { tag: "null", input: null, expected: [] },
            { tag: "undefined", input: undefined, expected: [] },
            { tag: "mixed", input: [" *.JPG", ".png", "", "jpg"], expected: ["jpg", "png"] },
            { tag: "only one prefix stripped", input: ["..x", "*.*.y"], expected: [".x", "*.y"] },
            { tag: "order of first sight", input: ["B", "a", "b"], expected: ["b", "a"] },
            { tag: "not a list", input: "jpg", expected: [] }
        ]
    }
    function test_normalizedFilters(data) {
        compare(makePanel().normalizedFilters(data.input), data.expected)
    }

    function test_startingSelection_data() {
        return [
            { tag: "settings mix", filters: [" *.JPG", ".png", "", "jpg"], expected: ["jpg", "png"] },
            { tag: "empty list", filters: [], expected: null },
            { tag: "only blanks", filters: ["", " ", "."], expected: null },
            { tag: "no list", filters: 7, expected: null },
            { tag: "every group", filters: "all", expected: null },
            { tag: "every group and custom", filters: "all+custom", expected: null }
        ]
    }
    function test_startingSelection(data) {
        let filters = data.filters
        if (filters === "all" || filters === "all+custom") {
            filters = allGroupExtensions(makePanel()).map(e => e.toUpperCase())
            if (data.filters === "all+custom")
                filters.push("custom")
        }
        const panel = makePanel({ defaultFilters: filters })
        compare(panel.filterSelection, data.expected)
    }

    function test_settingsMixShowsPicturesPartly() {
        const panel = makePanel({ defaultFilters: [" *.JPG", ".png", "", "jpg"] },
                                { devices: [volume("D:/", "Data")], selectedDeviceIndex: 0 })
        compare(panel.groupCheckState(0), Qt.PartiallyChecked)
        for (let i = 1; i < 5; ++i)
            compare(panel.groupCheckState(i), Qt.Unchecked)
        compare(panel.allCheckState, Qt.PartiallyChecked)
        compare(findChild(panel, "recovery.type.0").checkState, Qt.PartiallyChecked)
        compare(findChild(panel, "recovery.allTypes").checkState, Qt.PartiallyChecked)
        compare(panel.filterSummary, "图片（部分）")
        verify(findChild(panel, "recovery.startScan").enabled)
    }

    function test_settingsFollowedUntilFirstChoice() {
        const panel = makePanel({ defaultFilters: ["png"] })
        panel.defaultFilters = ["mp3"]
        compare(panel.filterSelection, ["mp3"])
        panel.toggleGroup(1, true)
        panel.defaultFilters = ["zip"]
        compare(panel.filterSelection.indexOf("zip"), -1)
        compare(panel.filterSelection[0], "mp3")
    }

    function test_toggleGroupFromEveryType() {
        const panel = makePanel()
        compare(panel.filterSelection, null)
        panel.toggleGroup(0, false)
        const all = allGroupExtensions(panel)
        compare(panel.selectedFilters, all.slice(22))
        compare(panel.selectedFilters.length, 86)
        compare(panel.groupCheckState(0), Qt.Unchecked)
        compare(panel.allCheckState, Qt.PartiallyChecked)
        panel.toggleGroup(0, true)
        compare(panel.filterSelection, null)
    }

    function test_clicksOnTheBoxes() {
        const panel = makePanel({}, { devices: [volume("C:/")], selectedDeviceIndex: 0 })
        const allBox = findChild(panel, "recovery.allTypes")
        const pictureBox = findChild(panel, "recovery.type.0")
        const startButton = findChild(panel, "recovery.startScan")
        mouseClick(allBox)
        compare(panel.filterSelection, [])
        compare(allBox.checkState, Qt.Unchecked)
        compare(pictureBox.checkState, Qt.Unchecked)
        verify(!startButton.enabled)
        compare(panel.filterSummary, "请选择文件类型")
        mouseClick(allBox)
        compare(panel.filterSelection, null)
        mouseClick(pictureBox)
        compare(pictureBox.checkState, Qt.Unchecked)
        compare(allBox.checkState, Qt.PartiallyChecked)
        // A partially checked box is checked by a click.
        mouseClick(allBox)
        compare(panel.filterSelection, null)
        compare(allBox.checkState, Qt.Checked)
        compare(pictureBox.checkState, Qt.Checked)
    }

    function test_partialGroupCompletedAfterOthers() {
        const panel = makePanel({ defaultFilters: ["png", "mp3"] })
        mouseClick(findChild(panel, "recovery.type.0"))
        compare(panel.selectedFilters, ["mp3"].concat(pictures))
        compare(findChild(panel, "recovery.type.0").checkState, Qt.Checked)
    }

    function test_customExtensions() {
        const panel = makePanel()
        panel.setSelectedFilters(["png", "custom"])
        compare(panel.filterSummary, "图片（部分）、自定义类型")
        panel.toggleGroup(1, true)
        panel.toggleGroup(1, false)
        verify(panel.selectedFilters.indexOf("custom") >= 0)
        // Completing the last group means every type; the custom one goes.
        for (let i = 0; i < 5; ++i)
            panel.toggleGroup(i, true)
        compare(panel.filterSelection, null)
        panel.toggleGroup(0, false)
        compare(panel.selectedFilters.indexOf("custom"), -1)
        panel.setSelectedFilters(["custom"])
        compare(panel.allCheckState, Qt.PartiallyChecked)
        for (let j = 0; j < 5; ++j)
            compare(panel.groupCheckState(j), Qt.Unchecked)
        compare(panel.filterSummary, "自定义类型")
        panel.setSelectedFilters([])
        compare(panel.filterSelection, [])
    }

    function test_summaryOfWholeAndPartGroups() {
        const panel = makePanel({ defaultFilters: ["mp4"].concat(pictures, ["zip"]) })
        compare(panel.filterSummary, "图片、视频（部分）、压缩包（部分）")
    }

    function test_lastExtensionRemovedLeavesNothing() {
        const panel = makePanel({ defaultFilters: ["zip"] })
        panel.toggleGroup(4, false)
        compare(panel.filterSelection, [])
    }

    function test_deviceOrderAndClick() {
        const devices = [disk("Disk 0"), volume("C:/"), volume("D:/", "Data"), image("/tmp/a.img"), disk("Disk 1")]
        const panel = makePanel({}, { devices: devices })
        compare(panel.displayDevices.map(row => row.sourceIndex), [1, 2, 0, 4, 3])
        const list = findChild(panel, "layout.recovery.deviceList")
        tryCompare(list, "count", 5)
        list.forceLayout()
        const secondRow = list.itemAtIndex(1)
        mouseClick(secondRow)
        compare(panel.controller.selectedDeviceIndex, 2)
        compare(panel.selectedDevice.displayName, "Data")
    }

    // An image added on a machine with many volumes is listed after them: once
    // chosen, its row is in view whatever the list held before.
    function test_aChosenImageBelowManyVolumesIsBroughtIntoView() {
        const devices = []
        for (let i = 0; i < 12; ++i)
            devices.push(volume(String.fromCharCode(68 + i) + ":/", "EXTPART " + i))
        const panel = makePanel({}, { devices: devices, selectedDeviceIndex: 0 })
        const list = findChild(panel, "layout.recovery.deviceList")
        tryCompare(list, "count", 12)
        panel.controller.devices = devices.concat([image("/tmp/card.img")])
        panel.controller.selectedDeviceIndex = 12
        tryCompare(list, "count", 13)
        tryVerify(() => {
            const row = list.itemAtIndex(12)
            return row && row.y >= list.contentY && row.y + row.height <= list.contentY + list.height + 0.5
        })
        verify(list.contentY > 0)
    }

    function test_imageAndVolumeSortsWithImages() {
        const both = Object.assign(volume("E:/"), { isImage: true })
        const panel = makePanel({}, { devices: [both, volume("C:/")] })
        compare(panel.displayDevices.map(row => row.sourceIndex), [1, 0])
        compare(panel.deviceTitle(both), "磁盘镜像 (E:/)")
        compare(panel.deviceKind(both), "磁盘镜像文件")
    }

    function test_deviceTitle_data() {
        return [
            { tag: "label and letter", device: { displayName: "Data", name: "D:/", isVolume: true }, title: "Data (D:)" },
            { tag: "bare root", device: { displayName: "C:/", name: "C:/", isVolume: true }, title: "本地磁盘 (C:)" },
            { tag: "bare root backslash", device: { displayName: "c:\\", name: "c:\\" }, title: "本地磁盘 (c:)" },
            { tag: "letter already there", device: { displayName: "Data (d:)", name: "D:/" }, title: "Data (d:)" },
            { tag: "whole disk", device: { displayName: "Disk 0", name: "/dev/sda" }, title: "Disk 0" },
            { tag: "name only", device: { name: "/dev/sdb" }, title: "/dev/sdb" },
            { tag: "nothing", device: {}, title: "未命名设备" },
            { tag: "image", device: { displayName: "a.img", isImage: true, name: "X:/a.img" }, title: "磁盘镜像 (a.img)" }
        ]
    }
    function test_deviceTitle(data) {
        compare(makePanel().deviceTitle(data.device), data.title)
    }

    function test_deviceKindAndColumns() {
        const panel = makePanel()
        compare(panel.deviceKind({ canScan: false, isImage: true }), "无法读取，请检查连接或权限")
        compare(panel.deviceKind({ canScan: true, isVolume: true }), "磁盘分区")
        compare(panel.deviceKind({ canScan: true }), "物理磁盘 · 整盘")
        compare(panel.fileSystemText({ fileSystem: "Unknown" }), "—")
        compare(panel.fileSystemText({ fileSystem: "exFAT" }), "exFAT")
        compare(panel.sizeText({}), "—")
    }

    function test_unreadableDeviceBlocksStart() {
        const blocked = Object.assign(volume("F:/"), { canScan: false })
        const panel = makePanel({}, { devices: [blocked], selectedDeviceIndex: 0 })
        const list = findChild(panel, "layout.recovery.deviceList")
        tryCompare(list, "count", 1)
        const kind = findChild(list.itemAtIndex(0), "recovery.deviceKind")
        compare(kind.text, "无法读取，请检查连接或权限")
        compare(kind.color, Theme.warning)
        verify(!findChild(panel, "recovery.startScan").enabled)
    }

    function test_startButtonConditions_data() {
        return [
            { tag: "ready", device: 0, busy: false, filters: [], enabled: true },
            { tag: "busy", device: 0, busy: true, filters: [], enabled: false },
            { tag: "no device", device: -1, busy: false, filters: [], enabled: false },
            { tag: "index beyond list", device: 3, busy: false, filters: [], enabled: false },
            { tag: "nothing chosen", device: 0, busy: false, filters: "none", enabled: false },
            { tag: "custom only", device: 0, busy: false, filters: ["custom"], enabled: true }
        ]
    }
    function test_startButtonConditions(data) {
        const panel = makePanel({}, { devices: [volume("C:/")], selectedDeviceIndex: data.device, busy: data.busy })
        if (data.filters === "none")
            panel.toggleAll(false)
        else if (data.filters.length > 0)
            panel.setSelectedFilters(data.filters)
        compare(findChild(panel, "recovery.startScan").enabled, data.enabled)
    }

    function test_startWritesModeThenEmits() {
        const panel = makePanel({ defaultScanMode: 0 }, { devices: [volume("C:/")], selectedDeviceIndex: 0, scanMode: 6 })
        let modeAtSignal = -1
        panel.scanRequested.connect(() => modeAtSignal = panel.controller.scanMode)
        mouseClick(findChild(panel, "recovery.startScan"))
        compare(scanSpy.count, 1)
        compare(scanSpy.signalArguments[0][0], [])
        compare(modeAtSignal, 0)
        panel.setSelectedFilters(["PNG", "custom"])
        mouseClick(findChild(panel, "recovery.startScan"))
        compare(scanSpy.signalArguments[1][0], ["png", "custom"])
    }

    function test_scanModeDefaults_data() {
        return [
            { tag: "quick", mode: 0, expected: 0 },
            { tag: "raw", mode: 5, expected: 5 },
            { tag: "saved state", mode: 6, expected: 1 },
            { tag: "negative", mode: -1, expected: 1 },
            { tag: "nine", mode: 9, expected: 1 }
        ]
    }
    function test_scanModeDefaults(data) {
        const panel = makePanel({ defaultScanMode: data.mode }, { devices: [volume("C:/")], selectedDeviceIndex: 0 })
        compare(panel.selectedScanMode, data.expected)
        compare(findChild(panel, "recovery.scanMode").currentIndex, data.expected)
        compare(findChild(panel, "recovery.summary").text,
                "本地磁盘 (C:) · " + panel.scanModes[data.expected] + " · 全部类型")
        compare(findChild(panel, "recovery.modeDescription").text, I18n.saved("mode " + data.expected))
    }

    function test_defaultModeChangeAppliesOnlyWhileIdle() {
        const panel = makePanel({ defaultScanMode: 0 })
        panel.selectedScanMode = 4
        panel.defaultScanMode = 2
        compare(panel.selectedScanMode, 2)
        panel.controller.busy = true
        panel.defaultScanMode = 3
        compare(panel.selectedScanMode, 2)
    }

    function test_noDevices() {
        const panel = makePanel()
        const list = findChild(panel, "layout.recovery.deviceList")
        compare(list.height, 140)
        verify(findChild(panel, "recovery.noDevices").visible)
        compare(findChild(panel, "recovery.summary").text, "请选择扫描位置 · 深度扫描 · 全部类型")
        verify(!findChild(panel, "recovery.startScan").enabled)
        verify(findChild(panel, "recovery.refreshDevices").enabled)
        mouseClick(findChild(panel, "recovery.refreshDevices"))
        compare(panel.controller.refreshCount, 1)
    }

    // A mode without a description shows none; the list is refreshed by the
    // controller, and the choice stays.
    function test_emptyDescriptionAndRefresh() {
        const panel = makePanel({}, { devices: [volume("C:/")], selectedDeviceIndex: 0 }, true)
        compare(findChild(panel, "recovery.modeDescription").text, "")
        mouseClick(findChild(panel, "recovery.refreshDevices"))
        compare(panel.controller.callsOf("refreshDevices").length, 1)
        verify(findChild(panel, "recovery.startScan").enabled)
    }

    function test_busyDisablesChoicesButKeepsWayBack() {
        const panel = makePanel({}, { devices: [volume("C:/")], selectedDeviceIndex: 0, busy: true })
        for (const name of ["recovery.refreshDevices", "recovery.addImage", "recovery.loadState", "recovery.scanMode",
                            "recovery.allTypes", "recovery.type.3", "recovery.startScan"])
            verify(!findChild(panel, name).enabled, name)
        verify(findChild(panel, "recovery.returnToResults").visible)
        verify(findChild(panel, "recovery.advancedToggle").enabled)
        panel.controller.busy = false
        verify(!findChild(panel, "recovery.returnToResults").visible)
        panel.hasResults = true
        verify(findChild(panel, "recovery.returnToResults").visible)
    }

    function test_narrowListShrinksFileSystemColumn() {
        const panel = makePanel({ width: 1400 }, { devices: [volume("C:/")] })
        const list = findChild(panel, "layout.recovery.deviceList")
        tryCompare(list, "count", 1)
        tryCompare(findChild(list.itemAtIndex(0), "recovery.deviceFileSystem"), "width", 100)
        panel.width = 700
        tryVerify(() => list.width < 600)
        tryCompare(findChild(list.itemAtIndex(0), "recovery.deviceFileSystem"), "width", 60)
    }
}
