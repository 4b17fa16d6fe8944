import QtQuick

// The cleanup controller's members that the installed-software and folder
// migration panels read; `openFile` records its calls.
QtObject {
    property bool busy: false
    property var installedApps: []
    property string selectedPath: ""
    property var migrationInfo: ({})
    property var opened: []

    function openFile(path) { opened = opened.concat([path]) }
}
