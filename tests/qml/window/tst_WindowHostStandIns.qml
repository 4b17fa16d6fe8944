import QtQuick
import QtTest

// The window's tests run on the fakes of FakeWindowHost.h and FakeHost.h:
// each must have every member of the host object it stands for and nothing
// that object lacks, beyond what only a test drives.
TestCase {
    name: "WindowHostStandIns"

    function test_membersAreTheHosts_data() {
        return [
            { tag: "recovery", standIn: clientController, testOnly: ["calls", "restartResult"] },
            { tag: "repair", standIn: dataRepairController, testOnly: ["calls"] },
            { tag: "cleanup", standIn: cleanupController, testOnly: ["calls"] },
            { tag: "tray", standIn: trayController, testOnly: ["calls", "hideResult"] },
            { tag: "shell", standIn: shellIntegration, testOnly: ["updateSucceeds"] },
            { tag: "settings", standIn: settingsController,
              testOnly: ["applied", "corrections", "resets", "opened", "documents", "setValues", "webSiteChanged"] },
            { tag: "feedback", standIn: feedbackController, testOnly: ["calls"] },
            { tag: "systemInfo", standIn: systemInfoController, testOnly: ["calls"] },
            { tag: "language", standIn: languageController, testOnly: [] },
            { tag: "appearance", standIn: appearanceController, testOnly: [] }
        ]
    }

    function test_membersAreTheHosts(data) {
        compare(controllerMembers.differences(data.standIn, data.tag, data.testOnly), [])
    }
}
