import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtTest
import Ostrevo

// Items post calls to themselves for after a layout pass. An item that is
// unloaded before its call runs must not be reached by it: compiled QML reads
// through the item's torn-down context and would crash the process.
TestCase {
    id: testCase
    name: "LateCalls"
    when: windowShown
    width: 400
    height: 300

    Component {
        id: buttonInLayout
        RowLayout {
            property alias button: button
            AppButton { id: button; text: "A" }
        }
    }

    // Delegates that a model change drops: their context is cleared at once,
    // their deletion waits for the event loop.
    Component {
        id: blocksInRepeater
        Column {
            property int count: 3
            property real blockWidth: 100
            Repeater {
                model: parent.count
                ProgressBlocks { width: parent.blockWidth }
            }
        }
    }

    Component {
        id: buttonList
        ListView {
            id: list
            property string label: "Row"
            property int count: 6
            width: 300
            height: 200
            model: count
            delegate: RowLayout {
                width: list.width
                AppButton { text: list.label + " " + index }
            }
        }
    }

    Component {
        id: comboBox
        AppComboBox { model: ["one", "two", "three"] }
    }

    Loader {
        id: loader
        width: 300
        height: 200
    }

    function loadAndWait(component) {
        loader.sourceComponent = component
        tryVerify(() => loader.status === Loader.Ready && LateCall.pendingCount() === 0, patience)
        return loader.item
    }

    function unload() { loader.sourceComponent = undefined }

    // Posts a late call from inside the loaded item, then drops the item that
    // asked for it in the same turn.
    function test_droppedBeforeItsLateCall_data() {
        return [
            { tag: "button", component: buttonInLayout,
              post: item => { item.button.text = "A label much wider than the first one" },
              drop: item => unload() },
            { tag: "panel", component: blocksInRepeater,
              post: item => { item.blockWidth = 37 }, drop: item => { item.count = 0 } },
            { tag: "delegate", component: buttonList,
              post: item => { item.label = "A much longer row label" }, drop: item => { item.count = 0 } },
            { tag: "entry", component: comboBox,
              post: item => { LateCall.post(item, "_chooseFromEntry", [2]) }, drop: item => unload() },
        ]
    }
    function test_droppedBeforeItsLateCall(data) {
        const item = loadAndWait(data.component)
        data.post(item)
        data.drop(item)
        // Turns of the event loop in which the late call comes due and the
        // dropped items are deleted.
        for (let turn = 0; turn < 5; ++turn)
            wait(0)
        compare(LateCall.pendingCount(), 0)
        unload()
    }

    // A live item still gets its call, once, after the change that asked.
    function test_aLiveItemGetsItsLateCall() {
        const row = loadAndWait(buttonInLayout)
        const before = row.button._laidMinimum
        row.button.text = "A label much wider than the first one"
        row.button.text = "A label much wider than the first one, and wider still"
        compare(row.button._laidMinimum, before, "the call waits for the next turn")
        compare(LateCall.pendingCount(), 1, "changes in one turn cost one call")
        tryVerify(() => LateCall.pendingCount() === 0, patience)
        compare(row.button._laidMinimum, row.button._minimumNeed)
        verify(row.button._laidMinimum > before)
        loader.sourceComponent = undefined
    }

    function test_aLiveEntryChoosesLate() {
        const box = loadAndWait(comboBox)
        LateCall.post(box, "_chooseFromEntry", [2])
        compare(box.currentIndex, 0)
        tryCompare(box, "currentIndex", 2, patience)
        loader.sourceComponent = undefined
    }
}
