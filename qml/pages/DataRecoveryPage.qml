import QtQuick
import Ostrevo

// Placeholder until the recovery page is built: the members the window and
// the review walk-through use, with hooks that do nothing yet.
Item {
    id: page

    property var settings: ({})
    property var controller: typeof clientController !== "undefined" ? clientController : null
    property bool workspace: false
    property int viewMode: 1
    property int categoryMode: 0
    property string destination: settings && settings.recoverySavePath ? String(settings.recoverySavePath) : ""

    signal addImage()
    signal elevationRequested()

    function requestSaveScanState() {}
    function selectRow(row) {}
    function reviewDialog(kind) {}
    function reviewSelection(state) {}

    objectName: "recovery.page"

    Panel { anchors.fill: parent }
}
