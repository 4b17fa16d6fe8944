import QtQuick
import QtTest
import Ostrevo

TestCase {
    id: testCase
    name: "RepairPreview"
    width: 600
    height: 500
    when: windowShown
    visible: true

    // The player's members the panel reads and calls, with a count of each call.
    Component {
        id: playerComponent
        QtObject {
            property int playbackState: 0
            property int position: 0
            property int duration: 0
            property bool seekable: false
            property int error: 0
            signal errorOccurred()
            property var videoOutput: null
            property int stops: 0
            property int plays: 0
            function play() { ++plays; playbackState = 1 }
            function pause() { playbackState = 2 }
            function stop() { ++stops; playbackState = 0 }
            function setPosition(ms) { position = ms }
        }
    }
    Component {
        id: controllerComponent
        QtObject {
            property string previewKind: "none"
            property string previewUrl: ""
            property var previewPageUrls: []
            property string previewText: ""
            property bool previewBusy: false
            property bool hasPreview: false
            property bool hasOutputs: false
            property var previewPlayer: null
        }
    }
    Component {
        id: panelComponent
        RepairPreview { width: 600; height: 500 }
    }

    readonly property string picture: "qrc:/qt/qml/Ostrevo/qml/assets/ui/vemtra-logo.png"

    function makePanel(properties) {
        const player = createTemporaryObject(playerComponent, testCase)
        const controller = createTemporaryObject(controllerComponent, testCase,
                                                 Object.assign({ previewPlayer: player }, properties || {}))
        return createTemporaryObject(panelComponent, testCase, { controller: controller })
    }

    function test_time_data() {
        return [
            { tag: "zero", ms: 0, text: "0:00" },
            { tag: "a minute and a half second", ms: 61500, text: "1:01" },
            { tag: "past an hour", ms: 3725000, text: "62:05" },
            { tag: "negative", ms: -5, text: "0:00" }
        ]
    }

    function test_time(data) {
        compare(makePanel().time(data.ms), data.text)
    }

    function test_playerShowsOnThePanelsVideoOutput() {
        const panel = makePanel({ previewKind: "audio", hasPreview: true })
        compare(panel.player.videoOutput, findChild(panel, "repair.previewVideo"))
        verify(panel.media)
        const slider = findChild(panel, "repair.seek")
        compare(slider.from, 0)
        compare(slider.to, 1)
        verify(!slider.enabled)
        compare(findChild(panel, "repair.time").text, "0:00 / 0:00")
        panel.player.duration = 3725000
        panel.player.position = 61500
        compare(slider.to, 3725000)
        compare(findChild(panel, "repair.time").text, "1:01 / 62:05")
        verify(!findChild(panel, "repair.playError").visible)
        panel.player.error = 1
        panel.player.errorOccurred()
        verify(findChild(panel, "repair.playError").visible)
        // The next output's preview starts without the last one's error, which
        // the player still reports.
        panel.controller.previewBusy = true
        panel.controller.previewBusy = false
        verify(!findChild(panel, "repair.playError").visible)
    }

    function test_playButton() {
        const panel = makePanel({ previewKind: "video", hasPreview: false })
        const button = findChild(panel, "repair.play")
        verify(!button.enabled)
        panel.controller.hasPreview = true
        compare(button.text, "播放")
        mouseClick(button)
        compare(panel.player.plays, 1)
        compare(button.text, "暂停")
        mouseClick(button)
        compare(panel.player.playbackState, 2)
    }

    function test_inactiveStopsAndUnloads() {
        const panel = makePanel({ previewKind: "document", hasPreview: true, previewText: "第一行\n<b>not bold</b>" })
        const text = findChild(panel, "repair.previewText")
        compare(text.text, "第一行\n<b>not bold</b>")
        compare(text.textFormat, TextEdit.PlainText)
        panel.player.play()
        panel.active = false
        compare(panel.player.stops, 1)
        compare(text.text, "")
        panel.active = true
        compare(panel.player.plays, 1, "coming back does not restart playback")
        compare(text.text, "第一行\n<b>not bold</b>")

        panel.controller.previewKind = "image"
        panel.controller.previewUrl = picture
        const image = findChild(panel, "repair.previewImage")
        compare(String(image.source), picture)
        verify(!image.cache)
        panel.active = false
        compare(String(image.source), "")
    }

    function test_longTextScrollsAndSelects() {
        const line = "第 1 行 <img src=\"http://127.0.0.1:9/x.png\"> plain words\n"
        const text = line.repeat(Math.ceil(120000 / line.length))
        const panel = makePanel({ previewKind: "document", hasPreview: true, previewText: text })
        const area = findChild(panel, "repair.previewText")
        const view = findChild(panel, "repair.previewDocument")
        compare(area.length, text.length)
        verify(area.selectByMouse && area.selectByKeyboard && area.readOnly)
        tryVerify(() => view.contentHeight > view.height * 10)
        area.selectAll()
        compare(area.selectedText.length, text.length)
    }

    function test_pageImagesHideTheText() {
        const panel = makePanel({ previewKind: "document", hasPreview: true, previewText: "text",
                                  previewPageUrls: [picture, picture, picture] })
        verify(!findChild(panel, "repair.previewText").visible)
        tryVerify(() => findChild(panel, "repair.previewPage") !== null)
        const column = findChild(panel, "repair.previewPage").parent
        let pages = 0
        for (let i = 0; i < column.children.length; ++i) {
            if (column.children[i].objectName === "repair.previewPage") {
                ++pages
                compare(column.children[i].height, 360)
            }
        }
        compare(pages, 3)
        verify(!findChild(panel, "repair.previewPlaceholder").visible)
    }

    function test_videoThenImage() {
        const panel = makePanel({ previewKind: "video", hasPreview: true })
        const video = findChild(panel, "repair.previewVideo")
        const background = findChild(panel, "repair.previewBackground")
        verify(video.visible)
        verify(findChild(panel, "repair.mediaControls").visible)
        compare(background.color, Theme.mediaSurface)
        panel.controller.previewKind = "image"
        panel.controller.previewUrl = picture
        verify(!video.visible)
        verify(!findChild(panel, "repair.mediaControls").visible)
        compare(background.color, Theme.canvas)
    }

    function test_placeholderAndBusy_data() {
        return [
            { tag: "nothing repaired", set: {}, placeholder: "修复后可在这里预览结果" },
            { tag: "outputs without preview", set: { hasOutputs: true }, placeholder: "此文件暂无可显示的预览" },
            { tag: "kind none", set: { hasOutputs: true, hasPreview: true }, placeholder: "此文件暂无可显示的预览" },
            { tag: "empty document", set: { hasOutputs: true, hasPreview: true, previewKind: "document" },
              placeholder: "此文件暂无可显示的预览" },
            { tag: "image", set: { hasOutputs: true, hasPreview: true, previewKind: "image" }, placeholder: "" },
            { tag: "preparing", set: { hasOutputs: true, previewBusy: true }, placeholder: "", busy: true }
        ]
    }

    function test_placeholderAndBusy(data) {
        const panel = makePanel(data.set)
        const placeholder = findChild(panel, "repair.previewPlaceholder")
        compare(placeholder.visible, data.placeholder !== "")
        if (data.placeholder !== "")
            compare(placeholder.text, data.placeholder)
        compare(findChild(panel, "repair.previewBusy").visible, data.busy === true)
    }
}
