import QtQuick
import QtTest
import Ostrevo
import VemtraTest

TestCase {
    id: testCase
    name: "FilePreview"
    width: 400
    height: 900
    when: windowShown
    visible: true

    Component {
        id: sessionComponent
        QtObject {
            property string kind: ""
            property bool busy: false
            property string message: ""
            property string imageUrl: ""
            property string text: ""
            property int page: 0
            property int pageCount: 0
            readonly property var textEncodings: []
            function attachVideo(output) {}
        }
    }
    Component {
        id: panelComponent
        FilePreview { width: 204 }
    }
    PreviewFeeder { id: feeder }

    function makePanel(properties) {
        const panel = createTemporaryObject(panelComponent, testCase, properties || {})
        wait(0)
        return panel
    }

    function item(panel, name) {
        const found = findChild(panel, name)
        verify(found, name)
        return found
    }

    function picture(name, width, height) {
        const path = feeder.scratchPath(name)
        verify(feeder.writePicture(path, width, height))
        return "file://" + path
    }

    function test_heightWithSessionAndNoThumbnail() {
        const panel = makePanel({ session: createTemporaryObject(sessionComponent, testCase) })
        fuzzyCompare(panel.imageAspectRatio, 218 / 180, 1e-9)
        fuzzyCompare(panel.sideImageHeight, 204 / (218 / 180) + 90, 1e-9)
        fuzzyCompare(panel.sideImageHeight, 258.4, 0.1)
        // Without a cap the area takes its natural height.
        fuzzyCompare(item(panel, "preview.imageArea").height, panel.sideImageHeight, 0.5)
    }

    function test_detailsHeightFromTheTexts() {
        const panel = makePanel({ file: { name: "a.jpg", type: "JPG", sizeText: "1.00 KB", path: "/d/a.jpg" } })
        const names = ["preview.fileName", "preview.fileInfo", "preview.filePath", "preview.hint"]
        let sum = 5 * 12 + panel.children[0].implicitHeight
        for (const name of names)
            sum += item(panel, name).implicitHeight
        fuzzyCompare(panel.detailsHeight, sum, 1e-9)
    }

    function test_cap_data() {
        return [
            { tag: "room for 210", above: 210, height: 210, tall: true },
            { tag: "room for 150", above: 150, height: 150 },
            { tag: "room for 110", above: 110, height: 120 },
            { tag: "viewport smaller than the details", above: -50, height: 120 }
        ]
    }

    function test_cap(data) {
        const panel = makePanel({ session: createTemporaryObject(sessionComponent, testCase) })
        // A short pane closes up its gaps: the details are measured in a
        // pane of the case's kind.
        panel.viewportHeight = data.tall ? 1000 : 300
        panel.viewportHeight = panel.detailsHeight + data.above
        fuzzyCompare(panel.sideImageHeight, data.height, 1e-9)
        const area = item(panel, "preview.imageArea")
        tryVerify(() => Math.abs(area.height - data.height) < 0.01, patience, "area " + area.height)
    }

    // Without a content preview the picture gives way in a short pane, down
    // to 96 px, so the texts under it stay in view; the whole column then
    // fits whenever the pane leaves 96 px above the texts.
    function test_shortPaneKeepsTheTextsInView_data() {
        return [
            { tag: "tall pane", viewport: 700, height: 180 },
            { tag: "room for 130", above: 130, height: 130 },
            { tag: "room for 40", above: 40, height: 96 }
        ]
    }

    function test_shortPaneKeepsTheTextsInView(data) {
        const panel = makePanel({ file: { name: "a.jpg", type: "JPG", sizeText: "1.00 KB", path: "/d/a.jpg" } })
        panel.viewportHeight = data.viewport || 300
        if (data.above !== undefined)
            panel.viewportHeight = panel.detailsHeight + data.above
        fuzzyCompare(panel.sideImageHeight, data.height, 0.5)
        const area = item(panel, "preview.imageArea")
        tryVerify(() => Math.abs(area.height - data.height) < 0.5, patience, "area " + area.height)
        if (data.height > 96)
            tryVerify(() => panel.implicitHeight <= panel.viewportHeight + 0.5, patience,
                      panel.implicitHeight + " in " + panel.viewportHeight)
    }

    function test_thumbnailShapesTheArea() {
        const panel = makePanel({ file: { name: "tall.png", previewState: "ready",
                                          previewSource: picture("tall.png", 25, 100) } })
        tryCompare(panel, "imageAspectRatio", 0.25)
        // 204 / 0.25 = 816 without a session, capped by the viewport.
        compare(panel.sideImageHeight, 816)
        panel.session = createTemporaryObject(sessionComponent, testCase, { kind: "image" })
        compare(panel.sideImageHeight, 906)
        panel.viewportHeight = 600
        fuzzyCompare(panel.sideImageHeight, 600 - panel.detailsHeight, 1e-9)
        verify(item(panel, "preview.content").visible)
        verify(!item(panel, "preview.thumbnail").visible)
    }

    function test_placeholders_data() {
        return [
            { tag: "no file", file: {}, text: "选择文件查看预览", placeholder: true },
            { tag: "thumbnail being made", file: { name: "a.doc", previewState: "" }, text: "正在读取预览…",
              placeholder: true },
            { tag: "cover only", file: { name: "a.doc", previewState: "cover" }, text: "此文件暂不支持内容预览",
              placeholder: true },
            { tag: "ready", file: { name: "a.png", previewState: "ready" }, placeholder: false }
        ]
    }

    function test_placeholders(data) {
        const file = data.file
        if (file.previewState === "ready")
            file.previewSource = picture("wide.png", 64, 32)
        const panel = makePanel({ file: file })
        compare(item(panel, "preview.placeholder").visible, data.placeholder)
        if (data.placeholder)
            compare(item(panel, "preview.placeholderText").text, data.text)
        else
            tryCompare(panel, "imageAspectRatio", 2)
        verify(item(panel, "preview.thumbnail").visible)
        verify(!item(panel, "preview.content").visible)
    }

    // Beside a selected file the pane never asks the user to select one: a
    // session that holds nothing for it (previews held while a scan state is
    // saved, a row without a readable file) leaves the file's thumbnail or
    // its "no preview" state in view.
    function test_sessionAndSelection_data() {
        return [
            { tag: "nothing selected", file: {}, session: {}, content: true, text: "选择文件查看预览" },
            { tag: "selected, session idle", file: { name: "a.pdf", previewState: "" }, session: {},
              content: false, text: "此文件暂不支持内容预览" },
            { tag: "selected, no thumbnail, session idle", file: { name: "a.pdf", previewState: "cover" },
              session: {}, content: false, text: "此文件暂不支持内容预览" },
            { tag: "selected, thumbnail, session idle", file: { name: "a.png", previewState: "ready" }, session: {},
              content: false },
            { tag: "selected, session reading", file: { name: "a.pdf" }, session: { busy: true, message: "正在读取预览…" },
              content: true },
            { tag: "selected, session shows it", file: { name: "a.pdf" }, session: { kind: "document", text: "x" },
              content: true },
            { tag: "selected, session says why not", file: { name: "a.pdf" },
              session: { message: "文件已不在扫描结果中。" }, content: true, text: "文件已不在扫描结果中。" }
        ]
    }

    function test_sessionAndSelection(data) {
        const file = Object.assign({}, data.file)
        if (file.previewState === "ready")
            file.previewSource = picture("selected.png", 40, 20)
        const session = createTemporaryObject(sessionComponent, testCase, data.session)
        const panel = makePanel({ file: file, session: session })
        compare(item(panel, "preview.content").visible, data.content)
        compare(item(panel, "preview.thumbnail").visible, !data.content)
        const shown = data.content ? item(panel, "preview.centreMessage") : item(panel, "preview.placeholderText")
        if (data.text !== undefined) {
            verify(shown.visible)
            compare(shown.text, data.text)
        } else if (!data.content) {
            verify(!item(panel, "preview.placeholder").visible)
            tryCompare(panel, "imageAspectRatio", 2)
        }
        if (file.name) {
            const centre = item(panel, "preview.centreMessage")
            verify(!(centre.visible && centre.text === "选择文件查看预览"), "the empty-list text beside a file")
        }
    }

    // In the smallest window the pane is short: the caveat under the picture
    // stays in view; a long name and path may scroll out below it.
    function test_shortPaneKeepsTheCaveatInView() {
        const path = "/first-folder/" + "middle-part/".repeat(40) + "the-last-name.jpg"
        const panel = makePanel({ file: { name: "a-rather-long-file-name-".repeat(4) + ".jpg", type: "JPG",
                                          sizeText: "1.00 KB", path: path } })
        panel.viewportHeight = 240
        const hint = item(panel, "preview.hint")
        tryVerify(() => hint.y + hint.height <= panel.viewportHeight, patience,
                  "caveat ends at " + (hint.y + hint.height))
        verify(panel.implicitHeight > panel.viewportHeight, "the case fits whole: " + panel.implicitHeight)
    }

    function test_emptyFile() {
        const panel = makePanel({})
        compare(item(panel, "preview.fileName").text, "未选择文件")
        compare(item(panel, "preview.fileInfo").text, "类型  —    大小  —")
        compare(item(panel, "preview.filePath").text, "路径  —")
        compare(item(panel, "preview.hint").text, "预览可用不代表文件完整。")
    }

    function test_details() {
        const panel = makePanel({ file: { name: "photo.jpg", type: "JPG", sizeText: "2.50 MB", path: "/DCIM/photo.jpg" } })
        compare(item(panel, "preview.fileName").text, "photo.jpg")
        compare(item(panel, "preview.fileInfo").text, "类型  JPG    大小  2.50 MB")
        compare(item(panel, "preview.filePath").text, "路径  /DCIM/photo.jpg")
    }

    function test_longPathElidedInTheMiddle() {
        const path = "/first-folder/" + "middle-part/".repeat(40) + "the-last-name.jpg"
        const panel = makePanel({ file: { name: "x", path: path } })
        const line = item(panel, "preview.filePath")
        verify(line.lineCount <= 3, line.lineCount)
        verify(!line.truncated || line.text.indexOf("…") > 0)
        verify(line.text.startsWith("路径  /first-folder/"), line.text)
        verify(line.text.endsWith("the-last-name.jpg"), line.text)
        verify(line.text.indexOf("…") > 0, line.text)
        verify(line.text.length > 40, "most of three lines is used: " + line.text)
        // A wider panel keeps more of the path.
        const narrow = line.text.length
        panel.width = 320
        verify(line.text.length > narrow)
    }

    function test_longNameLowersTheCap() {
        const panel = makePanel({ session: createTemporaryObject(sessionComponent, testCase), viewportHeight: 500 })
        const before = panel.sideImageHeight
        panel.file = { name: "a-very-long-file-name-".repeat(8) + ".jpg" }
        verify(panel.sideImageHeight < before)
        const info = item(panel, "preview.fileInfo")
        panel.file = { name: "x", type: "JPG".repeat(30), sizeText: "1 B" }
        compare(info.lineCount, 1)
        verify(info.truncated)
    }

    // The disclaimer is said once: under a preview that carries its own note,
    // the panel's general one steps back.
    function test_oneDisclaimer() {
        const session = createTemporaryObject(sessionComponent, testCase, { kind: "image" })
        const panel = makePanel({ session: session, file: { name: "a.png" } })
        const hint = item(panel, "preview.hint")
        verify(hint.visible)
        session.imageUrl = "qrc:/qt/qml/Ostrevo/qml/assets/ui/vemtra-logo.png"
        session.message = "图片预览；可显示不代表文件完整。"
        tryVerify(() => item(panel, "preview.footnote").visible)
        verify(!hint.visible)
        session.message = ""
        tryVerify(() => hint.visible)
    }
}
