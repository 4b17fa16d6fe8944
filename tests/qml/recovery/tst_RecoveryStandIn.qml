import QtQuick
import QtTest

// The recovery page's and panels' tests run on the stand-in: it must have
// every member of the recovery controller and nothing the controller lacks,
// beyond what only a test drives.
TestCase {
    name: "RecoveryStandIn"

    Component {
        id: standInComponent
        RecordingRecoveryController {}
    }

    function test_membersAreTheControllers() {
        const standIn = createTemporaryObject(standInComponent, this)
        compare(controllerMembers.differences(standIn, "recovery", ["calls", "callsOf"]), [])
    }
}
