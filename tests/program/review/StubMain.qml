import QtQuick
import QtQuick.Layouts

// A main window of three review states for the review driver's tests; the
// fixtures object may ask for a row item that sticks out of its row.
Window {
    id: window
    width: 640
    height: 400
    visible: true

    property int reviewWindowWidth: 0
    property int reviewWindowHeight: 0
    property var fixtures: null
    property string stateText: "ready"
    readonly property var stateNames: ["first", "second", "third"]

    function installReviewFixtures(value) {
        fixtures = value
    }

    function reviewState(step) {
        if (step >= stateNames.length)
            return ""
        stateText = "state " + stateNames[step]
        return stateNames[step]
    }

    RowLayout {
        objectName: "layout.row"
        x: 10
        y: 10
        width: 300
        height: 40

        Rectangle {
            objectName: "row.cell"
            color: "steelblue"
            Layout.preferredWidth: 100
            Layout.preferredHeight: 40
            Layout.minimumHeight: window.fixtures && window.fixtures.overflow ? 46 : 0
        }
        Text {
            objectName: "row.label"
            text: window.stateText
            font.pixelSize: 15
        }
    }

    Text {
        objectName: "hiddenLabel"
        visible: false
        text: "never listed"
    }
}
