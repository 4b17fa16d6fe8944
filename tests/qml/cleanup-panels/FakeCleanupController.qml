import QtQuick
import "../cleanup" as Shared

// The cleanup controller's stand-in for the disk and duplicate panels, with
// every call recorded as [name, arguments...]. The setters keep the
// controller's own rules the panels rely on: nothing while busy, an unknown
// option key or an unchanged value changes nothing.
Shared.RecordingCleanupController {
    id: fake

    property var host: null
    selectedPath: "/home/user"
    diskLocations: [{ name: "桌面", path: "/home/user/Desktop" },
                    { name: "文档", path: "/home/user/Documents" }]
    diskRoots: [{ path: "/", name: "/", displayName: "/", freeText: "12.00 GB", totalText: "64.00 GB" },
                { path: "/media/usb", name: "USB", displayName: "USB (/media/usb)" }]
    diskAnalysisModel: host ? host.diskAnalysisModel : null
    duplicateResultModel: host ? host.duplicateResultModel : null
    duplicateScanRoots: []
    duplicateOptions: ({ maximum: "", patterns: "", recursive: true, hidden: false, readOnly: false,
                         zeroByte: false })

    function record(name, args) { _record(name, args) }
    function setPathText(path) {
        record("setPathText", [path])
        if (!busy)
            selectedPath = path
    }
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
