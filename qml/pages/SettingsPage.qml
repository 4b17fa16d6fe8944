import QtQuick
import Ostrevo

// Placeholder until the settings page is built: the members the window and
// the review walk-through use.
Item {
    property int tab: 0

    signal help()

    function reviewDialog(opened) {}
    function reviewFolder(opened) {}
    function reviewLanguageMenu(opened) {}
    function reviewLegal(file) {}

    Panel { anchors.fill: parent }
}
