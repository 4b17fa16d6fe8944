import QtQuick
import QtTest
import Ostrevo
import VemtraTest

TestCase {
    id: testCase
    name: "RecoveryResultsPane"
    width: 1300
    height: 800
    when: windowShown
    visible: true

    component BaseController: RecordingRecoveryController {
        resultSourceName: "Data"
        resultModel: ResultPaneModel {}
    }
    Component {
        id: controllerComponent
        BaseController {
            property var viewports: []
            property var previews: []
            function openContentPreview(row, autoplay) { previews.push([row, autoplay]) }
            function setThumbnailViewport(first, last, maxEdge) {
                viewports.push(maxEdge === undefined ? [first, last] : [first, last, maxEdge])
            }
        }
    }
    // The stand-in as it comes, recording its calls.
    Component {
        id: plainControllerComponent
        BaseController {}
    }
    Component {
        id: paneComponent
        // Four card columns from the start: the grid is 700 x 500.
        RecoveryResultsPane { width: 724; height: 524; active: true }
    }

    // A picture every card can load.
    readonly property string assets: "qrc:/qt/qml/Ostrevo/qml/assets/ui/"
    readonly property string picture: assets + "vemtra-logo.png"

    function files(n, extra) {
        const list = []
        for (let i = 0; i < n; ++i) {
            const file = { name: "file-" + i + ".png", type: "PNG", sizeText: i + " KB", modifiedTime: "2026-01-0" + (i % 9 + 1),
                           checked: false, previewSource: "", previewState: "" }
            list.push(Object.assign(file, extra ? extra(i) : {}))
        }
        return list
    }

    // A pane made hidden shows as it does when the page turns from its source
    // face to the workspace.
    property var panes: []
    function makePage(fileList, viewMode, component, hidden) {
        const controller = createTemporaryObject(component || controllerComponent, testCase)
        controller.resultModel.setFiles(fileList)
        const page = createTemporaryObject(paneComponent, testCase,
                                           { controller: controller, viewMode: viewMode === undefined ? 1 : viewMode,
                                             visible: hidden !== true })
        if (hidden === true) {
            wait(0)
            page.visible = true
        }
        settle(page)
        panes.push(page)
        return page
    }
    // The test's objects go in the order they came: the pane lets go of its
    // controller first, as the program's window does at its end.
    function cleanup() {
        for (const made of panes)
            made.controller = null
        panes = []
    }

    function pane(page) { return page }
    function grid(page) { return findChild(page, "recovery.fileGrid") }
    function list(page) { return findChild(page, "recovery.fileList") }

    // Sizes the pane so that the item in it gets the given width (and height).
    function fit(page, item, width, height) {
        const fits = () => item.width === width && (height === undefined || item.height === height)
        // Layouts settle on the next frame: measure only settled sizes.
        for (let attempt = 0; attempt < 5 && !fits(); ++attempt) {
            page.width += width - item.width
            if (height !== undefined)
                page.height += height - item.height
            settle(page)
        }
        compare(item.width, width)
        if (height !== undefined)
            compare(item.height, height)
    }

    // Layouts place their items when they are polished, before a frame; the
    // time column follows the pane's width just after.
    function settle(page) {
        const layouts = [findChild(page, "recovery.fileHeader")]
        const resultsPane = pane(page)
        for (let pass = 0; pass < 2; ++pass) {
            wait(0)
            tryVerify(() => layouts.every(layout => !isPolishScheduled(layout))
                            && resultsPane.showsTime === (resultsPane.width >= 480))
        }
    }

    function liveCards(view) {
        const cards = []
        const children = view.contentItem.children
        for (let i = 0; i < children.length; ++i) {
            const child = children[i]
            if (child.objectName.startsWith("recovery.fileCard.") && !child.pooled && child.visible)
                cards.push(child)
        }
        return cards
    }

    function cardAt(view, row) {
        return liveCards(view).find(card => card.index === row)
    }

    function lastViewport(page) {
        const viewports = page.controller.viewports
        return viewports.length ? viewports[viewports.length - 1] : null
    }

    function test_gridColumns_data() {
        return [{ tag: "349", width: 349, columns: 2 }, { tag: "525", width: 525, columns: 3 },
                { tag: "700", width: 700, columns: 4 }, { tag: "narrowest", width: 300, columns: 2 }]
    }
    function test_gridColumns(data) {
        const page = makePage(files(6), 0)
        const view = grid(page)
        fit(page, view, data.width)
        compare(view.columns, data.columns)
        compare(view.cellWidth, data.width / data.columns)
        compare(view.cellHeight, 164)
        tryVerify(() => cardAt(view, 0) !== undefined)
        compare(cardAt(view, 0).width, data.width / data.columns - 10)
        compare(cardAt(view, 0).height, 154)
    }

    function test_viewportRows_data() {
        return [{ tag: "gap only of line 1", top: 320, rows: 40, expected: [8, 19, 141] },
                { tag: "last row caps", top: 320, rows: 18, expected: [8, 17, 141] },
                { tag: "offset 154 drops the line", top: 154, rows: 40, expected: [4, 15, 141] },
                { tag: "offset 153 keeps it", top: 153, rows: 40, expected: [0, 15, 141] },
                { tag: "all rows fit", top: 0, rows: 5, expected: [0, 4, 141] }]
    }
    function test_viewportRows(data) {
        const page = makePage(files(data.rows), 0)
        const view = grid(page)
        fit(page, view, 700, 500)
        view.contentY = data.top
        view.updateThumbnails()
        compare(lastViewport(page), data.expected)
    }

    function test_pictureEdgeFollowsPixelRatio() {
        const page = makePage(files(4), 0)
        const view = grid(page)
        fit(page, view, 700)
        compare(view.pictureEdge(1), 141)
        compare(view.pictureEdge(1.5), 212)
    }

    function test_viewportClearedWhenNothingToShow() {
        const page = makePage(files(8), 0)
        const view = grid(page)
        tryVerify(() => lastViewport(page) !== null && lastViewport(page)[0] === 0)
        // Switching to the list clears at once, without the timer.
        page.viewMode = 1
        compare(lastViewport(page), [-1, -1])
        page.viewMode = 0
        tryVerify(() => lastViewport(page)[0] === 0)
        page.results.setFiles([])
        view.updateThumbnails()
        compare(lastViewport(page), [-1, -1])
        page.results.setFiles(files(3))
        page.results.announceLayout()
        view.updateThumbnails()
        compare(lastViewport(page), [-1, -1])
        page.results.completeLayout()
        tryVerify(() => lastViewport(page)[0] === 0)
    }

    function test_burstOfChangesYieldsOneUpdate() {
        const page = makePage(files(40), 0)
        const view = grid(page)
        const timer = findChild(page, "recovery.viewportUpdate")
        tryVerify(() => lastViewport(page) !== null && !timer.running)
        const before = page.controller.viewports.length
        for (let top = 10; top <= 50; top += 10)
            view.contentY = top
        page.resultRevision += 1
        verify(timer.running)
        compare(page.controller.viewports.length, before)
        tryVerify(() => !timer.running)
        compare(page.controller.viewports.length, before + 1)
        compare(lastViewport(page)[0], 0)
    }

    // Switching the view away and back asks for no pictures while the cards
    // are not shown, and then for those of the cards on screen.
    function test_viewSwitchAsksForThePicturesOnScreen() {
        const page = makePage(files(8), 0, plainControllerComponent)
        const view = grid(page)
        view.updateThumbnails()
        page.viewMode = 1
        compare(page.controller.callsOf("setThumbnailViewport").slice(-1)[0], ["setThumbnailViewport", -1, -1])
        page.viewMode = 0
        tryVerify(() => cardAt(view, 0) !== undefined)
        compare(cardAt(view, 0).fileData.name, "file-0.png")
        tryVerify(() => page.controller.callsOf("setThumbnailViewport").slice(-1)[0][1] === 0)
    }

    // previewState x media: what a card shows.
    function test_cardPicture_data() {
        return [{ tag: "ready", type: "PNG", state: "ready", picture: true, icon: false, play: false },
                { tag: "ready media", type: "MP4", state: "ready", picture: true, icon: false, play: true },
                { tag: "cover", type: "PDF", state: "cover", picture: false, icon: true, play: false },
                { tag: "cover media", type: "MP4", state: "cover", picture: true, icon: false, play: true },
                { tag: "none", type: "PDF", state: "", picture: false, icon: true, play: false },
                { tag: "none media", type: "MP3", state: "", picture: false, icon: true, play: true, source: "" }]
    }
    function test_cardPicture(data) {
        const source = data.source !== undefined ? data.source : picture
        const page = makePage(files(1, () => ({ type: data.type, previewState: data.state, previewSource: source })), 0)
        const view = grid(page)
        tryVerify(() => cardAt(view, 0) !== undefined)
        const card = cardAt(view, 0)
        verify(card.inViewport)
        compare(String(findChild(card, "recovery.cardImage").source), data.picture ? source : "")
        compare(findChild(card, "recovery.cardIcon").visible, data.icon)
        compare(findChild(card, "recovery.playThumbnail.0").visible, data.play)
    }

    function test_newThumbnailReachesCard() {
        const page = makePage(files(3), 0)
        const view = grid(page)
        tryVerify(() => cardAt(view, 1) !== undefined)
        const card = cardAt(view, 1)
        verify(findChild(card, "recovery.cardIcon").visible)
        page.results.setField(1, "previewSource", picture)
        page.results.setField(1, "previewState", "ready")
        compare(String(findChild(card, "recovery.cardImage").source), picture)
        verify(!findChild(card, "recovery.cardIcon").visible)
    }

    // Every card shows exactly the row it stands on: name, size, box and
    // picture of one file, while rows move and cards are recycled.
    function verifyCardsCoherent(page, view) {
        const cards = liveCards(view)
        verify(cards.length > 0)
        for (const card of cards) {
            const file = page.results.get(card.index)
            compare(findChild(card, "recovery.cardName").text, file.name || "")
            compare(findChild(card, "recovery.cardSize").text, file.sizeText || "")
            compare(findChild(card, "recovery.cardCheck").checked, file.checked === true)
            compare(String(findChild(card, "recovery.cardImage").source),
                    card.inViewport && file.previewState === "ready" ? file.previewSource : "")
        }
    }

    function test_recycledCardNeverMixesRows() {
        const page = makePage(files(200, i => ({ checked: i % 3 === 0, previewState: i % 2 ? "ready" : "",
                                                  previewSource: assets + ["file-image", "file-video", "file-audio", "file-archive", "file-document"][i % 5] + ".png" })), 0)
        const view = grid(page)
        fit(page, view, 700, 500)
        tryVerify(() => liveCards(view).length > 0)
        verifyCardsCoherent(page, view)
        view.contentY = 2000
        tryVerify(() => cardAt(view, 48) !== undefined)
        verifyCardsCoherent(page, view)
        const reversed = []
        for (let i = 199; i >= 0; --i)
            reversed.push(i)
        page.results.rearrange(reversed)
        verifyCardsCoherent(page, view)
        view.contentY = 0
        tryVerify(() => cardAt(view, 0) !== undefined)
        verifyCardsCoherent(page, view)
        compare(findChild(cardAt(view, 0), "recovery.cardName").text, "file-199.png")
    }

    function test_cardOutOfRangeDuringRemapIsEmpty() {
        const page = makePage(files(6, () => ({ type: "MP4", checked: true })), 0)
        const view = grid(page)
        tryVerify(() => cardAt(view, 5) !== undefined)
        const card = cardAt(view, 5)
        verify(findChild(card, "recovery.playThumbnail.5").visible)
        page.results.announceLayout()
        page.results.setRowsSilently([0, 1, 2])
        card.dataRevision += 1
        compare(card.fileData, {})
        compare(findChild(card, "recovery.cardName").text, "")
        compare(findChild(card, "recovery.cardSize").text, "")
        verify(!findChild(card, "recovery.cardCheck").checked)
        compare(findChild(card, "recovery.cardIcon").name, "file-document")
        verify(!findChild(card, "recovery.playThumbnail.5").visible)
        page.results.setRowsSilently([0, 1, 2, 3, 4, 5])
        page.results.completeLayout()
        tryVerify(() => cardAt(view, 5) !== undefined)
        compare(findChild(cardAt(view, 5), "recovery.cardName").text, "file-5.png")
    }

    function test_sortDirectionFlipsOnEveryClick() {
        const page = makePage(files(5), 1, undefined, true)
        verify(page.sortAscending)
        // Made hidden, the header still lays out every button, the time
        // column included, once the pane shows.
        const buttons = ["name", "size", "type", "time"].map(field => findChild(page, "recovery.sort." + field))
        const left = button => button.mapToItem(page, 0, 0).x
        for (let i = 1; i < buttons.length; ++i) {
            verify(buttons[i].width > 0, buttons[i].objectName)
            verify(left(buttons[i]) >= left(buttons[i - 1]) + buttons[i - 1].width, buttons[i].objectName)
        }
        for (const field of ["name", "name", "size", "type", "time"])
            mouseClick(findChild(page, "recovery.sort." + field))
        compare(page.results.sortCalls, [["name", false], ["name", true], ["size", false], ["type", true],
                                         ["time", false]])
        compare(page.sortAscending, false)
    }

    function test_headerBoxKeepsItsOwnState() {
        const page = makePage(files(4), 1)
        const header = findChild(page, "recovery.selectAllVisible")
        mouseClick(header)
        compare(page.results.visibleCheckCalls, [true])
        tryVerify(() => findChild(page, "recovery.fileRow.1") !== null)
        const rowBox = findChild(findChild(page, "recovery.fileRow.1"), "recovery.fileCheck")
        verify(rowBox.checked)
        mouseClick(rowBox)
        compare(page.results.checkCalls, [[1, false]])
        verify(!page.results.get(1).checked)
        verify(!rowBox.checked)
        verify(header.checked)
        mouseClick(header)
        compare(page.results.visibleCheckCalls, [true, false])
        for (let row = 0; row < 4; ++row)
            verify(!page.results.get(row).checked)
    }

    function test_rowBoxFollowsModel() {
        const page = makePage(files(3), 1)
        tryVerify(() => findChild(page, "recovery.fileRow.2") !== null)
        const rowBox = findChild(findChild(page, "recovery.fileRow.2"), "recovery.fileCheck")
        mouseClick(rowBox)
        verify(rowBox.checked)
        // The model changes the flag by other means: the box follows it.
        page.results.setField(2, "checked", false)
        verify(!rowBox.checked)
    }

    function test_selectingAndCheckingStayApart() {
        const page = makePage(files(6), 0)
        const view = grid(page)
        tryVerify(() => cardAt(view, 2) !== undefined)
        mouseClick(cardAt(view, 2), 70, 120)
        compare(page.currentRow, 2)
        compare(page.controller.previews[page.controller.previews.length - 1], [2, false])
        for (let row = 0; row < 6; ++row)
            verify(!page.results.get(row).checked)
        mouseClick(findChild(cardAt(view, 4), "recovery.cardCheck"))
        verify(page.results.get(4).checked)
        verify(findChild(cardAt(view, 4), "recovery.cardCheck").checked)
        compare(page.currentRow, 2)
        compare(cardAt(view, 2).color, Theme.subtle)
        compare(cardAt(view, 4).color, Theme.surface)
    }

    function test_playButtonSelectsWithAutoplay() {
        const page = makePage(files(2, () => ({ type: "MP4" })), 0)
        const view = grid(page)
        tryVerify(() => cardAt(view, 1) !== undefined)
        const play = findChild(cardAt(view, 1), "recovery.playThumbnail.1")
        verify(play.visible)
        compare(play.Accessible.name, "播放 file-1.png")
        mouseClick(play)
        compare(page.currentRow, 1)
        compare(page.controller.previews[page.controller.previews.length - 1], [1, true])
    }

    function test_listRows() {
        const longName = "a".repeat(5000) + "-middle-" + "b".repeat(5000) + ".png"
        const page = makePage(files(3, i => ({ modifiedTime: i === 1 ? "" : "2026-02-03 10:00",
                                               name: i === 2 ? longName : "file-" + i + ".png" })), 1)
        tryVerify(() => findChild(page, "recovery.fileRow.2") !== null)
        const nameText = findChild(findChild(page, "recovery.fileRow.2"), "recovery.fileName")
        verify(nameText.truncated)
        verify(nameText.width < 400)
        const row1 = findChild(page, "recovery.fileRow.1")
        compare(row1.height, 44)
        compare(findChild(page, "recovery.fileRow.0").color, Theme.surface)
        compare(row1.color, Theme.alternate)
        compare(findChild(row1, "recovery.fileTime").text, "—")
        mouseClick(row1, 300, 22)
        compare(page.currentRow, 1)
        compare(row1.color, Theme.subtle)
        verify(!page.results.get(1).checked)
    }

    // A carved file that is not whole says so on its row and on its card.
    function test_partialFilesMarked_data() {
        return [{ tag: "list", viewMode: 1 }, { tag: "cards", viewMode: 0 }]
    }
    function test_partialFilesMarked(data) {
        const page = makePage(files(3, i => ({ partial: i === 1 })), data.viewMode)
        const marks = []
        for (let row = 0; row < 3; ++row) {
            let item = null
            tryVerify(() => (item = data.viewMode === 1 ? findChild(page, "recovery.fileRow." + row)
                                                         : cardAt(grid(page), row)) !== null && item !== undefined)
            const mark = findChild(item, data.viewMode === 1 ? "recovery.filePartial" : "recovery.cardPartial")
            verify(mark !== null)
            marks.push(mark.visible)
            if (mark.visible) {
                compare(mark.text, "不完整")
                verify(Qt.colorEqual(mark.color, Theme.warning))
                verify(mark.width > 0)
            }
        }
        compare(marks, [false, true, false])
    }

    function test_timeColumnFromWidth_data() {
        return [{ tag: "479", width: 479, shown: false }, { tag: "480", width: 480, shown: true }]
    }
    function test_timeColumnFromWidth(data) {
        const page = makePage(files(2), 1)
        fit(page, pane(page), data.width)
        tryVerify(() => findChild(page, "recovery.fileRow.0") !== null)
        compare(findChild(page, "recovery.sort.time").visible, data.shown)
        compare(findChild(findChild(page, "recovery.fileRow.0"), "recovery.fileTime").visible, data.shown)
        verify(findChild(page, "recovery.sort.type").visible)
    }

    function test_emptyStateTexts_data() {
        return [{ tag: "idle", text: "暂无结果，请调整筛选条件或扫描方式" },
                { tag: "busy", busy: true, text: "正在扫描，找到的文件会显示在这里" },
                { tag: "loading", busy: true, loading: true, text: "正在加载扫描状态，还原的文件会显示在这里" },
                { tag: "stopping", busy: true, stopping: true, loading: true, text: "正在停止扫描，请稍候…" }]
    }
    function test_emptyStateTexts(data) {
        for (const mode of [0, 1]) {
            const page = makePage([], mode)
            page.controller.busy = data.busy === true
            page.controller.stopping = data.stopping === true
            page.controller.loadingScanState = data.loading === true
            const empty = findChild(page, "recovery.emptyResults")
            verify(empty.visible)
            compare(empty.text, data.text)
            page.results.setFiles(files(1))
            verify(!empty.visible)
        }
    }

    function test_hiddenViewHoldsNoModel() {
        const page = makePage(files(3), 1)
        compare(grid(page).model, null)
        verify(list(page).model !== null)
        page.viewMode = 0
        compare(list(page).model, null)
        verify(grid(page).model !== null)
    }

    function test_fileClassification_data() {
        return [
            { tag: "tiff", type: "TIFF", icon: "file-image", media: false },
            { tag: "mkv", type: "mkv", icon: "file-video", media: true },
            { tag: "m4a", type: "M4A", icon: "file-document", media: true },
            { tag: "flac", type: "flac", icon: "file-audio", media: true },
            { tag: "7z", type: "7z", icon: "file-archive", media: false },
            { tag: "absent", type: undefined, icon: "file-document", media: false }
        ]
    }
    function test_fileClassification(data) {
        const page = makePage([])
        compare(page.fileIcon(data.type), data.icon)
        compare(page.mediaFile(data.type), data.media)
    }
}
