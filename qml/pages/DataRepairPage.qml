import QtQuick
import Ostrevo

// Placeholder until the repair page is built: the members the window uses.
Item {
    id: page

    property var controller: typeof dataRepairController !== "undefined" ? dataRepairController : null
    property int tab: 0

    // Only the five category tabs exist.
    onTabChanged: if (tab < 0 || tab > 4) tab = 0

    function openShellFile(file) {}
    function exportResults(index) {}

    Panel { anchors.fill: parent }
}
