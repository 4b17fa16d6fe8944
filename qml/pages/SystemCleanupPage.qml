import QtQuick
import Ostrevo

// Placeholder until the cleanup page is built: the members the window and
// the review walk-through use.
Item {
    id: page

    property var settings: ({})
    property var controller: typeof cleanupController !== "undefined" ? cleanupController : null
    property var selectedApp: ({})

    function analyze() {}
    function reviewDialog(kind) {}
    function reviewPolicies() {}

    Panel { anchors.fill: parent }
}
