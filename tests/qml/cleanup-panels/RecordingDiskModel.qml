import QtQuick

// A disk analysis model that keeps every configure call and whatever state a
// test gives it: the panel's arguments seen exactly as sent.
ListModel {
    property bool ready: false
    property bool updating: false
    property string currentPath: ""
    property bool canGoUp: false
    property string error: ""
    property string summary: "显示 0 项 · 合计 0 B"
    property var directoryModel: null
    property var calls: []

    signal stateChanged()

    function configure(view, minimum, maximum, unit, extension, search, sort, ascending) {
        calls = calls.concat([[view, minimum, maximum, unit, extension, search, sort, ascending]])
    }
    function navigate(path) {}
    function goUp() {}
    function goRoot() {}
}
