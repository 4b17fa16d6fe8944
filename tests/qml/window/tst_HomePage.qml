import QtQuick
import QtTest
import Ostrevo

// The home page against the fake system-information controller (FakeWindowHost.h).
TestCase {
    id: testCase
    name: "HomePage"
    width: 1000
    height: 720
    when: windowShown
    visible: true

    Component {
        id: pageComponent
        HomePage { width: testCase.width; height: testCase.height }
    }
    SignalSpy { id: navigateSpy; signalName: "navigate" }
    SignalSpy { id: addImageSpy; signalName: "addImage" }

    function init() {
        testHost.reset()
        languageController.current = "zh_CN"
    }

    function makePage() {
        const page = createTemporaryObject(pageComponent, testCase)
        verify(page)
        navigateSpy.target = page
        addImageSpy.target = page
        navigateSpy.clear()
        addImageSpy.clear()
        waitForRendering(page)
        return page
    }

    function all(root, name) {
        let found = []
        if (root.objectName === name)
            found.push(root)
        for (let i = 0; i < root.children.length; ++i)
            found = found.concat(all(root.children[i], name))
        return found
    }

    function one(root, name) {
        const found = all(root, name)
        compare(found.length, 1, name)
        return found[0]
    }

    function row(usedRatio, lowSpace, extra) {
        const r = { name: "E:", systemVolume: false, spaceStatus: "空间充足", spaceColor: "#079B76",
                    spaceDetail: "E:/ · 空间充足", usedRatio: usedRatio, lowSpace: lowSpace,
                    usedText: "40.0 GB", freeText: "60.0 GB" }
        for (const key in extra)
            r[key] = extra[key]
        return r
    }

    function cards(page) {
        return [0, 1, 2].map(i => one(page, "home.card" + i))
    }

    function test_cardFloor_data() {
        return [
            { tag: "compact", language: "zh_CN", floor: 200 },
            { tag: "latin", language: "en_US", floor: 220 },
        ]
    }

    // The floor follows the typography; CJK glyphs can lift a card just past it.
    function test_cardFloor(data) {
        languageController.current = data.language
        const page = makePage()
        for (const card of cards(page)) {
            const content = 150 + one(card, "home.cardTitle").implicitHeight
                            + one(card, "home.cardDescription").implicitHeight
            verify(content < data.floor + 8, "short texts stay near the floor")
            tryCompare(card, "height", Math.max(data.floor, content))
        }
    }

    // Narrow cards wrap their texts: each card grows to its own content.
    function test_cardGrowsWithWrappedText() {
        languageController.current = "en_US"
        const page = makePage()
        page.width = 420
        waitForRendering(page)
        let grew = false
        for (const card of cards(page)) {
            const title = one(card, "home.cardTitle")
            const description = one(card, "home.cardDescription")
            const expected = Math.max(220, 150 + title.implicitHeight + description.implicitHeight)
            tryCompare(card, "height", expected)
            grew = grew || expected > 220
            // Lines break between words: a word too wide sets the title smaller.
            const metrics = createTemporaryQmlObject("import QtQuick; TextMetrics {}", testCase)
            metrics.font = title.font
            for (const word of title.text.split(/\s+/)) {
                metrics.text = word
                verify(metrics.advanceWidth <= title.width + 1 || title.font.pixelSize === 15,
                       word + " " + metrics.advanceWidth + " in " + title.width)
            }
        }
        verify(grew, "a narrow card should wrap past the floor")
    }

    function test_cardsShareTheWidth_data() {
        return [{ tag: "wide", width: 1000 }, { tag: "narrow", width: 500 }]
    }

    function test_cardsShareTheWidth(data) {
        const page = makePage()
        page.width = data.width
        waitForRendering(page)
        const row = one(page, "home.cards")
        const widths = cards(page).map(card => card.width)
        for (const width of widths)
            fuzzyCompare(width, (row.width - 24) / 3, 1)
        verify(Math.max(...widths) - Math.min(...widths) <= 1, widths.join(" "))
    }

    function test_cardButtonsNavigate() {
        const page = makePage()
        compare(one(one(page, "home.card2"), "home.cardTitle").text, "[系统清理]")
        for (let i = 0; i < 3; ++i) {
            const button = one(one(page, "home.card" + i), "home.cardButton")
            mouseClick(button)
            compare(navigateSpy.count, i + 1)
            compare(navigateSpy.signalArguments[i][0], i + 1)
        }
        compare(addImageSpy.count, 0)
        compare(systemInfoController.calls, [])
    }

    function test_headerButtons() {
        const page = makePage()
        mouseClick(one(page, "home.addImage"))
        compare(addImageSpy.count, 1)
        compare(systemInfoController.calls, [])
        mouseClick(one(page, "home.refresh"))
        mouseClick(one(page, "home.refresh"))
        compare(systemInfoController.calls, ["refreshStorage", "refreshStorage"])
        compare(addImageSpy.count, 1)
        compare(navigateSpy.count, 0)
    }

    function test_emptyListText() {
        const page = makePage()
        const empty = one(page, "home.storageEmpty")
        verify(empty.visible)
        compare(empty.text, "未发现可用存储设备")
        systemInfoController.storageItems = [row(0.4, false, {})]
        tryCompare(empty, "visible", false)
    }

    function test_rowColours_data() {
        return [
            { tag: "low", lowSpace: true, fill: Theme.warning, free: Theme.warning },
            { tag: "enough", lowSpace: false, fill: Theme.primary, free: Theme.text },
        ]
    }

    function test_rowColours(data) {
        const page = makePage()
        systemInfoController.storageItems = [row(0.5, data.lowSpace, {})]
        waitForRendering(page)
        verify(Qt.colorEqual(one(page, "home.storageFill").color, data.fill))
        verify(Qt.colorEqual(one(page, "home.storageFree").color, data.free))
        verify(Qt.colorEqual(one(page, "home.storageUsed").color, Theme.muted))
        compare(one(page, "home.storageFree").text, "可用 60.0 GB")
    }

    function test_barFill_data() {
        return [{ tag: "empty", ratio: 0 }, { tag: "half", ratio: 0.5 }, { tag: "full", ratio: 1 }]
    }

    function test_barFill(data) {
        const page = makePage()
        systemInfoController.storageItems = [row(data.ratio, false, {})]
        waitForRendering(page)
        const bar = one(page, "home.storageBar")
        verify(bar.width > 0)
        fuzzyCompare(one(page, "home.storageFill").width, bar.width * data.ratio, 0.5)
    }

    function test_statusLine_data() {
        return [
            { tag: "system low", extra: { systemVolume: true, spaceStatus: "空间偏低", spaceColor: "#AE6800" },
              text: "系统盘 · [空间偏低]", colour: Theme.warning },
            { tag: "empty status", extra: { spaceStatus: "", spaceColor: "" }, text: "待确认", colour: Theme.muted },
            { tag: "system unknown", extra: { systemVolume: true, spaceStatus: "", spaceColor: "#64748B" },
              text: "系统盘 · 待确认", colour: Theme.muted },
        ]
    }

    function test_statusLine(data) {
        const page = makePage()
        systemInfoController.storageItems = [row(0.5, false, data.extra)]
        waitForRendering(page)
        const status = one(page, "home.storageStatus")
        compare(status.text, data.text)
        verify(Qt.colorEqual(status.color, data.colour))
    }

    function test_longNameStaysInItsColumn() {
        const page = makePage()
        systemInfoController.storageItems = [row(0.5, false, { name: "A very long volume label that cannot fit here" })]
        waitForRendering(page)
        const name = one(page, "home.storageName")
        verify(name.width <= 190)
        verify(name.truncated)
        verify(one(page, "home.storageFree").width <= 180)
    }

    function test_tileIconsAndSeparators() {
        const page = makePage()
        const icons = all(page, "home.tileIcon").map(icon => icon.name)
        compare(icons, ["shield-check", "cpu", "memory", "wifi", "calendar"])
        const separators = all(page, "home.tileSeparator").map(s => s.visible)
        compare(separators, [true, true, true, true, false])
        compare(all(page, "home.tileTitle")[1].text, "[tile 1]")
        compare(all(page, "home.tileValue")[1].text, "[1%]")
        compare(all(page, "home.tileDetail")[4].text, "[detail 4]")
    }

    function test_firstTileColour_data() {
        return [
            { tag: "good", accent: "#079B76", colour: Theme.success, icon: "shield-check" },
            { tag: "attention", accent: "#AE6800", colour: Theme.warning, icon: "warning" },
            { tag: "unknown", accent: "#64748B", colour: Theme.muted, icon: "info" },
            { tag: "empty", accent: "", colour: Theme.muted, icon: "info" },
            { tag: "other", accent: "#123456", colour: "#123456", icon: "info" },
        ]
    }

    function test_firstTileColour(data) {
        const page = makePage()
        const tiles = []
        for (let i = 0; i < 5; ++i)
            tiles.push({ title: "t" + i, value: "v", detail: "d", accentColor: data.accent })
        systemInfoController.statusItems = tiles
        waitForRendering(page)
        const headlines = all(page, "home.tileTitle")
        compare(headlines.length, 5)
        verify(Qt.colorEqual(headlines[0].color, data.colour), data.tag)
        // A green shield only beside a healthy headline.
        compare(all(page, "home.tileIcon")[0].name, data.icon)
        for (let i = 1; i < 5; ++i)
            verify(Qt.colorEqual(headlines[i].color, Theme.text), "tile " + i)
        verify(Qt.colorEqual(all(page, "home.tileValue")[0].color, data.colour), data.tag)
    }

    // A long title gives way at the narrowest window; the figure never does.
    function test_tileFiguresAreNeverCut() {
        const page = makePage()
        page.width = 860
        const tiles = []
        for (let i = 0; i < 5; ++i)
            tiles.push({ title: "Arbeitsspeicher Arbeitsspeicher " + i, value: "100%", detail: "d", accentColor: "" })
        systemInfoController.statusItems = tiles
        waitForRendering(page)
        const values = all(page, "home.tileValue")
        compare(values.length, 5)
        for (let i = 0; i < 5; ++i) {
            verify(!values[i].truncated)
            verify(values[i].width >= values[i].implicitWidth - 0.5, "value " + i + " is cut")
        }
        const titles = all(page, "home.tileTitle")
        verify(titles[0].truncated, titles[0].width + " " + titles[0].implicitWidth + " strip "
               + one(page, "home.statusStrip").width + " page " + page.width)
    }

    // The widest figures a busy machine shows in a long language: every tile
    // stays inside the strip, also in that of the smallest window (792 px),
    // and its titles give way, never its figures.
    function test_wideFiguresKeepEveryTileInTheStrip_data() {
        return [{ tag: "roomy", width: 860 }, { tag: "smallest window", width: 816 }]
    }
    function test_wideFiguresKeepEveryTileInTheStrip(data) {
        const page = makePage()
        page.width = data.width
        const values = ["Beachtung nötig", "100%", "100%", "↑ 1023.9 KB/s", "3650 Tage"]
        const details = ["CPU-Auslastung 100 %, hohe Last", "3.4 GHz", "1004.0 MB/23.5 GB", "↓ 1023.9 KB/s",
                         "Schützt Ihre Daten seit der Installation"]
        systemInfoController.statusItems = values.map((value, i) => ({
            title: ["Systemzustand", "CPU", "Arbeitsspeicher", "Netzwerk", "Geschützt"][i], value: value,
            detail: details[i], accentColor: "" }))
        waitForRendering(page)
        const figures = all(page, "home.tileValue")
        for (let i = 0; i < 5; ++i) {
            const tile = one(page, "home.tile" + i)
            verify(tile.x + tile.width <= tile.parent.width + 2, "tile " + i + " ends at " + (tile.x + tile.width)
                   + " in a row of " + tile.parent.width)
            verify(figures[i].width >= figures[i].implicitWidth - 0.5, "value " + i + " is cut")
        }
    }
}
