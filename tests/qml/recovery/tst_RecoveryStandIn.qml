import QtQuick
import QtTest
import VemtraTest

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

    Component {
        id: scriptedComponent
        ScriptedResultModel {}
    }
    Component {
        id: paneComponent
        ResultPaneModel {}
    }
    Component {
        id: selectionComponent
        SelectionResultModel {}
    }

    // The scripted found-file lists stand in for the controller's result model.
    function test_resultListsAreTheModels_data() {
        return [
            { tag: "scripted", component: scriptedComponent,
              testOnly: ["searchText", "searchCalls", "categoryCalls", "reset", "insert", "announceLayout",
                         "completeLayout", "setRowsSilently", "touch"] },
            { tag: "results pane", component: paneComponent,
              testOnly: ["sortCalls", "visibleCheckCalls", "checkCalls", "callsChanged", "setFiles", "rearrange",
                         "announceLayout", "setRowsSilently", "completeLayout", "setField"] },
            { tag: "counts and categories", component: selectionComponent,
              testOnly: ["directoryRows", "typeRows", "calls", "categoryRowsChanged", "callsChanged"] }
        ]
    }

    function test_resultListsAreTheModels(data) {
        const model = createTemporaryObject(data.component, this)
        compare(controllerMembers.differences(model, "recoveryResults", data.testOnly), [])
    }
}
