import QtQuick
import QtTest

// The page's tests run on the stand-in: it must have every member of the
// cleanup controller and nothing the controller lacks, beyond what only a
// test drives.
TestCase {
    name: "CleanupStandIn"

    Component {
        id: standInComponent
        RecordingCleanupController {}
    }

    function test_membersAreTheControllers() {
        const standIn = createTemporaryObject(standInComponent, this)
        compare(controllerMembers.differences(standIn, "cleanup", ["rowList", "rows", "details", "calls", "callsOf"]),
                [])
    }
}
