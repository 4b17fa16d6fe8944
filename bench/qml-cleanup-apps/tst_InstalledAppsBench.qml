import QtQuick
import QtTest
import Ostrevo

// One search key over 2,000 installed programs, sorted by size: the panel
// filters, sorts, counts and lays its list out again. Run by
// cleanup-panels-bench-apps.sh.
TestCase {
    id: testCase
    name: "InstalledAppsBench"
    width: 1100
    height: 640
    when: windowShown
    visible: true

    QtObject {
        id: stub
        property bool busy: false
        property var installedApps: []
        function openFile(path) {}
    }
    InstalledAppsPanel {
        id: panel
        anchors.fill: parent
        controller: stub
    }

    readonly property var words: ["Photo", "Studio", "Editor", "Player", "Runtime", "Toolkit", "Driver", "Viewer",
                                  "Office", "Backup", "Sync", "Notes", "Archive", "Browser", "Mail", "Games"]
    readonly property var publishers: ["Bright Labs", "Open Tools", "Quill Works", "North Soft", "Acme", ""]
    property var list: null
    property int key: 0

    function initTestCase() {
        const apps = []
        for (let i = 0; i < 2000; ++i) {
            const size = i % 7 === 0 ? 0 : ((i * 7919) % 5000 + 1) * 1024 * 37
            apps.push({ id: "app-" + i, name: words[i % 16] + " " + words[(i * 5) % 16] + " " + i,
                        version: (i % 9) + "." + (i % 13), publisher: publishers[i % 6],
                        installLocation: "/opt/" + words[(i * 3) % 16].toLowerCase() + "/" + i,
                        estimatedSize: size, sizeKnown: size > 0, source: "windows-registry",
                        systemComponent: false, canUninstall: i % 5 !== 0, iconSource: "" })
        }
        stub.installedApps = apps
        panel.sortBy("size")
        list = findChild(panel, "uninstall.apps")
        compare(panel.apps.length, 2000)
    }

    // Each iteration types one more key or takes one back, as a user does.
    function benchmark_oneSearchKey() {
        const field = findChild(panel, "uninstall.search")
        field.text = key % 2 === 0 ? "e" : ""
        ++key
        list.forceLayout()
        verify(panel.displayedApps.length > 0)
        verify(panel.summary !== "")
    }
}
