import QtQuick

// The members of the cleanup controller that the disk and duplicate panels
// read, with every call recorded as [name, arguments...]. The setters keep
// the controller's own rules the panels rely on: nothing while busy, an
// unknown option key or an unchanged value changes nothing.
QtObject {
    id: fake

    property var host: null
    property bool busy: false
    property int progress: 0
    property string selectedPath: "/home/user"
    property var diskLocations: [{ name: "桌面", path: "/home/user/Desktop" },
                                 { name: "文档", path: "/home/user/Documents" }]
    property var diskRoots: [{ path: "/", name: "/", displayName: "/", freeText: "12.00 GB", totalText: "64.00 GB" },
                             { path: "/media/usb", name: "USB", displayName: "USB (/media/usb)" }]
    property var extensionItems: []
    property var diskAnalysisModel: host ? host.diskAnalysisModel : null
    property var duplicateResultModel: host ? host.duplicateResultModel : null
    property var duplicateDirectoryModel: null
    property var duplicateScanRoots: []
    property var duplicateOptions: ({ maximum: "", patterns: "", recursive: true, hidden: false,
                                      readOnly: false, zeroByte: false })
    property string duplicateMinSizeText: "1 MB"
    property bool duplicateSameNameOnly: false
    property string duplicateKeepPolicy: "first"
    property var calls: []

    signal inputsChanged()

    function record(name, args) {
        calls = calls.concat([[name].concat(args)])
    }
    function callsOf(name) {
        return calls.filter(call => call[0] === name)
    }
    function setPathText(path) {
        record("setPathText", [path])
        if (!busy)
            selectedPath = path
    }
    function revealFile(path) { record("revealFile", [path]) }
    function openFile(path) { record("openFile", [path]) }
    function copyFilePath(path) { record("copyFilePath", [path]) }
    function showFileProperties(path) { record("showFileProperties", [path]) }
    function setDuplicateScanRoots(paths) {
        record("setDuplicateScanRoots", [paths])
        if (busy)
            return
        duplicateScanRoots = paths
        inputsChanged()
    }
    function setDuplicateOption(key, value) {
        record("setDuplicateOption", [key, value])
        if (busy || !(key in duplicateOptions) || duplicateOptions[key] === value)
            return
        const next = Object.assign({}, duplicateOptions)
        next[key] = value
        duplicateOptions = next
    }
    onDuplicateMinSizeTextChanged: record("duplicateMinSizeText", [duplicateMinSizeText])
    onDuplicateKeepPolicyChanged: record("duplicateKeepPolicy", [duplicateKeepPolicy])
    onDuplicateSameNameOnlyChanged: record("duplicateSameNameOnly", [duplicateSameNameOnly])
}
