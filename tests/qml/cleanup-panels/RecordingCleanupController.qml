import QtQuick
import "../cleanup" as Shared

// The cleanup controller's stand-in as the panels' tests start it: no deep
// scan folder and no duplicate location chosen yet.
Shared.RecordingCleanupController {
    deepScanRoots: []
    duplicateScanRoots: []
}
