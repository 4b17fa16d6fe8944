import QtQuick
import "../cleanup" as Shared

// The cleanup controller's stand-in for the installed-software and folder
// migration panels; `opened` keeps the paths handed to `openFile`.
Shared.RecordingCleanupController {
    property var opened: []

    function openFile(path) {
        _record("openFile", [path])
        opened = opened.concat([path])
    }
}
