import QtQuick
import QtTest

// The repair page's and preview's tests run on the stand-in: it must have
// every member of the repair controller and nothing the controller lacks,
// beyond what only a test drives.
TestCase {
    name: "RepairStandIn"

    Component {
        id: standInComponent
        RecordingRepairController {}
    }

    function test_membersAreTheControllers() {
        const standIn = createTemporaryObject(standInComponent, this)
        compare(controllerMembers.differences(standIn, "repair", ["refuseStart", "calls", "callsOf"]), [])
    }
}
