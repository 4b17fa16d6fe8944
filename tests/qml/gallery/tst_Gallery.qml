import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtTest
import Ostrevo

// Every control and animation of the toolkit in each of its states, grabbed
// in the light and the dark theme for scripts/ui-screenshots.sh.
TestCase {
    id: testCase
    name: "Gallery"
    width: 1180
    height: 940
    when: windowShown
    visible: true

    readonly property string outputDir: typeof galleryOutputDir !== "undefined" ? galleryOutputDir : ""
    readonly property var iconNames: ["nav-home", "nav-recovery", "nav-repair", "nav-cleanup", "nav-settings", "minus",
        "window-maximize", "window-restore", "close", "vemtra-logo", "file-image", "file-video", "file-document",
        "file-audio", "file-archive", "file-disc", "drive", "folder", "device-unavailable", "refresh", "search", "plus",
        "more", "play", "eye", "lock", "trash", "chain-link", "external-link", "external-window", "help", "info", "globe",
        "user", "clock", "calendar", "chevron-down", "chevron-up", "chevron-right", "tree-chevron-right",
        "tree-chevron-down", "arrow-right", "arrow-up", "arrow-down", "view-grid", "view-list", "shield-check", "cpu",
        "memory", "wifi", "success", "partial", "skipped", "skipped-outline", "warning", "error", "error-outline",
        "scan-running", "scan-paused", "scan-complete", "scan-error", "scan-disk-layer", "scan-lens-layer",
        "placeholder-repair", "placeholder-video", "placeholder-audio", "checkbox-on", "checkbox-off",
        "checkbox-disabled", "radio-on", "radio-off", "radio-disabled", "toggle-on", "toggle-off"]

    Rectangle {
        id: gallery
        width: testCase.width
        height: testCase.height
        color: Theme.canvas

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 20
            spacing: 14

            PageHeading { title: "Toolkit gallery"; subtitle: "Every control and animation in each of its states" }

            Panel {
                Layout.fillWidth: true
                Layout.preferredHeight: 120
                Flow {
                    anchors.fill: parent
                    anchors.margins: 10
                    spacing: 8
                    Repeater {
                        model: testCase.iconNames
                        UiIcon { required property string modelData; name: modelData; width: 24; height: 24 }
                    }
                    UiIcon { name: "close"; width: 24; height: 24; enabled: false }
                }
            }

            Panel {
                Layout.fillWidth: true
                Layout.preferredHeight: 160
                GridLayout {
                    anchors.fill: parent
                    anchors.margins: 12
                    columns: 6
                    columnSpacing: 10
                    AppButton { text: "Primary"; primary: true }
                    AppButton { text: "Primary off"; primary: true; enabled: false }
                    AppButton { text: "Outlined" }
                    AppButton { text: "Checked"; checkable: true; checked: true }
                    AppButton { text: "Focused"; Component.onCompleted: forceActiveFocus() }
                    AppButton { text: "Disabled"; enabled: false }
                    AppButton { text: "Quiet"; quiet: true }
                    AppButton { iconName: "refresh"; text: "With icon" }
                    AppButton { iconName: "refresh" }
                    AppButton { iconName: "more"; quiet: true }
                    AppButton { iconName: "close"; quiet: true; enabled: false }
                    AppButton { text: "A label far too long for it"; Layout.preferredWidth: 110; height: 28 }
                    AppCheckBox { text: "Checked"; checked: true }
                    AppCheckBox { text: "Unchecked" }
                    AppCheckBox { text: "Partial"; tristate: true; checkState: Qt.PartiallyChecked }
                    AppCheckBox { text: "Checked off"; checked: true; enabled: false }
                    AppCheckBox { text: "Unchecked off"; enabled: false }
                    AppCheckBox { text: "Partial off"; tristate: true; checkState: Qt.PartiallyChecked; enabled: false }
                }
            }

            Panel {
                Layout.fillWidth: true
                Layout.preferredHeight: 64
                RowLayout {
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 10
                    AppComboBox { model: 3; optionLabels: ["中文 (简体)", "English", "Deutsch"]; currentIndex: 1; Layout.preferredWidth: 170 }
                    AppComboBox { model: 3; optionLabels: ["One", "Two", "Three"]; currentIndex: 0; enabled: false; Layout.preferredWidth: 150 }
                    AppTextField { placeholderText: "Placeholder"; Layout.preferredWidth: 160 }
                    AppTextField { text: "<b>file</b><img src=x>.jpg"; Layout.preferredWidth: 200 }
                    AppTextField { text: "Disabled"; enabled: false; Layout.preferredWidth: 140 }
                }
            }

            Panel {
                Layout.fillWidth: true
                Layout.preferredHeight: 130
                ColumnLayout {
                    anchors.fill: parent
                    anchors.margins: 12
                    TabStrip { Layout.fillWidth: true; tabs: ["General", "Recovery", "Cleanup", "About"]; currentIndex: 1 }
                    TabStrip { Layout.preferredWidth: 485; tabs: ["A", "B", "C", "D", "E"]; currentIndex: 4 }
                }
            }

            Panel {
                Layout.fillWidth: true
                Layout.preferredHeight: 80
                RowLayout {
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 18
                    ScanAnimation {}
                    ScanAnimation { complete: true }
                    ScanAnimation { width: 32; height: 32 }
                    CleanAnimation {}
                    CleanAnimation { width: 32; height: 32 }
                    StopScanAnimation {}
                    LoadStateAnimation {}
                    LoadStateAnimation { width: 48; height: 48 }
                    ColumnLayout {
                        ProgressBlocks { running: false }
                        Rectangle { width: 116; height: 6; color: Theme.subtle; ProgressBlocks { anchors.fill: parent; running: false } }
                    }
                    AppText { text: "<b>not bold</b> plain"; color: Theme.text }
                    AppText { text: "muted"; color: Theme.muted }
                    AppText { text: "warning"; color: Theme.warning }
                    AppText { text: "success"; color: Theme.success }
                }
            }
            Item { Layout.fillHeight: true }
        }

        AppDialog {
            id: dialog
            parent: gallery
            title: "Dialog frame with a title long enough to be cut off at the close button at the end"
            width: 460
            x: gallery.width - width - 24
            y: gallery.height - 200
            anchors.centerIn: undefined
            modal: false
            ColumnLayout {
                width: parent.width
                AppText { text: "Content inset by 24 pixels"; color: Theme.text }
                RowLayout {
                    Layout.alignment: Qt.AlignRight
                    AppButton { text: "Cancel" }
                    AppButton { text: "OK"; primary: true }
                }
            }
        }
    }

    function grabTheme(dark, file) {
        appearanceController.dark = dark
        appearanceController.appearanceChanged()
        wait(400)
        waitForRendering(gallery)
        const image = grabImage(gallery)
        if (outputDir !== "")
            image.save(outputDir + "/" + file)
    }

    function test_gallery() {
        dialog.open()
        tryCompare(dialog, "opened", true)
        grabTheme(false, "light.png")
        grabTheme(true, "dark.png")
        appearanceController.dark = false
        appearanceController.appearanceChanged()
    }
}
