import QtQuick

// The cleanup controller's members that the policy, deep-cleanup and
// slimming panels read, with the invokables they call recording each call.
// The lists are plain properties a test sets; nothing answers a call, so a
// test sees exactly what a click asked for.
QtObject {
    property int selectedMode: 0
    property bool busy: false
    property var cleanupPolicies: []
    property var privacyOptions: []
    property string policyError: ""
    property var deepScanRoots: []
    property var diskRoots: []
    property var slimmingItems: []
    property var calls: []


    function callsOf(name) { return calls.filter(call => call[0] === name) }
    function _record(name, args) { calls = calls.concat([[name].concat(args)]) }

    function setPrivacyOption(id, checked) { _record("setPrivacyOption", [id, checked]) }
    function setCleanupCategoryChecked(category, checked) { _record("setCleanupCategoryChecked", [category, checked]) }
    function setCleanupPolicyChecked(id, checked) { _record("setCleanupPolicyChecked", [id, checked]) }
    function setDeepScanRoots(paths) { _record("setDeepScanRoots", [Array.from(paths)]) }
    function setAllCleanItemsChecked(checked) { _record("setAllCleanItemsChecked", [checked]) }
    function setSlimItemChecked(id, checked) { _record("setSlimItemChecked", [id, checked]) }
    function openSlimSystemTool(id) { _record("openSlimSystemTool", [id]) }
    function revealFile(path) { _record("revealFile", [path]) }
}
