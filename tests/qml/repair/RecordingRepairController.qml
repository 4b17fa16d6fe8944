import QtQuick
import QtMultimedia

// The repair controller's QML interface, every member it has (a test holds
// the list against the controller's own). Invokables record their calls; a
// start sets `busy` unless the test made it refuse, as the real controller
// does.
QtObject {
    property bool busy: false
    property bool exporting: false
    property bool refuseStart: false
    property int progress: 0
    property string phase: "就绪"
    property string statusMessage: "请选择文件开始数据修复。"
    property string inputPath: ""
    property string samplePath: ""
    property string batchRoot: ""
    property string resultTitle: ""
    property bool resultOk: true
    property bool resultPartial: false
    property string resultMessage: "尚未执行修复任务。"
    property string scannedText: "已检查 0"
    property string repairedText: "已修复 0"
    property string failedText: "失败 0"
    property var counterTexts: ["已检查 0", "已修复 0", "部分修复 0", "未改动 0", "失败 0", "已跳过 0"]
    property string outputBytesText: "0 B"
    property string primaryOutputName: ""
    property var itemRows: []
    property var artifactRows: []
    property var findingRows: []
    property var actionRows: []
    readonly property bool hasOutputs: artifactRows.length > 0
    property int unsavedOutputs: 0
    property string previewKind: "none"
    property string previewUrl: ""
    property string previewTitle: "暂无预览"
    property string previewText: ""
    property var previewPageUrls: []
    property bool previewBusy: false
    property bool hasPreview: false
    property var capabilities: []
    readonly property MediaPlayer previewPlayer: MediaPlayer {}
    property var calls: []

    // Change signals of properties that share one in the controller.
    signal inputsChanged()
    signal resultsChanged()

    function callsOf(name) { return calls.filter(call => call[0] === name) }
    function _record(name, args) { calls = calls.concat([[name].concat(args)]) }
    function _start() {
        if (busy || refuseStart)
            return
        busy = true
        resultTitle = "执行中"
    }
    function setInputFile(url) { _record("setInputFile", [String(url)]) }
    function setSampleFile(url) { _record("setSampleFile", [String(url)]) }
    function setBatchRoot(url) { _record("setBatchRoot", [String(url)]) }
    function clearSample() { _record("clearSample", []) }
    function analyze(category) { _record("analyze", [category]); _start() }
    function repair(category, mode, extractPreview, overwrite) {
        _record("repair", [category, mode, extractPreview, overwrite])
        _start()
    }
    function batchAnalyze(include, exclude, recursive) {
        _record("batchAnalyze", [include, exclude, recursive])
        _start()
    }
    function batchRepair(mode, include, exclude, recursive, extractPreview, overwrite) {
        _record("batchRepair", [mode, include, exclude, recursive, extractPreview, overwrite])
        _start()
    }
    function enhance(profile, provider, dryRun, overwrite) { _record("enhance", [profile, provider, dryRun, overwrite]) }
    function preparePreview(index) { _record("preparePreview", [index === undefined ? -1 : index]) }
    function releasePreview() { _record("releasePreview", []) }
    function saveOutputsTo(url, index) { _record("saveOutputsTo", [String(url), index]) }
    function saveUnsavedOutputsTo(url) { _record("saveUnsavedOutputsTo", [String(url)]) }
    function savePrimaryOutputTo(url) { _record("savePrimaryOutputTo", [String(url)]) }
    function cancel() { _record("cancel", []) }
}
