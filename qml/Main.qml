import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrevo

// The main window: frameless, drawn by itself, with the hooks the host and
// the review driver reach by name.
ApplicationWindow {
    id: window

    flags: Qt.Window | Qt.FramelessWindowHint | Qt.WindowSystemMenuHint
           | Qt.WindowMinimizeButtonHint | Qt.WindowMaximizeButtonHint | Qt.WindowCloseButtonHint
    width: 1366
    height: 768
    minimumWidth: 1100
    minimumHeight: 680
    visible: true
    title: "Vemtra"
    color: Theme.canvas
    font.family: Theme.fontFamily

    readonly property bool reviewMode: typeof uiReviewMode !== "undefined" && uiReviewMode === true
    readonly property var tray: typeof trayController !== "undefined" ? trayController : null

    // Set by the host's frame installer; null where the platform draws no frame of its own.
    property var nativeWindowFrame: null
    readonly property rect nativeTitleBarRect: Qt.rect(titleBar.x, titleBar.y, titleActions.x, titleBar.height)
    property int reviewWindowWidth: 1366
    property int reviewWindowHeight: 768
    property var reviewFixtures: null

    readonly property bool working: busyOf(typeof clientController !== "undefined" ? clientController : null)
                                    || busyOf(typeof dataRepairController !== "undefined" ? dataRepairController : null)
                                    || busyOf(typeof cleanupController !== "undefined" ? cleanupController : null)
    property bool exitConfirmed: false

    function busyOf(controller) {
        return !!controller && controller.busy === true
    }

    function toggleMaximize() {
        if (nativeWindowFrame) {
            nativeWindowFrame.toggleMaximize()
            return
        }
        if (visibility === Window.Maximized)
            showNormal()
        else
            showMaximized()
    }

    function setMaximized(maximized) {
        if (nativeWindowFrame) {
            nativeWindowFrame.setMaximized(maximized)
            return
        }
        if (maximized)
            showMaximized()
        else
            showNormal()
    }

    function installReviewFixtures(fixtures) {
        if (!reviewMode)
            return
        reviewFixtures = fixtures
    }

    // The states the review driver walks through; an empty name ends the walk.
    function reviewState(step) {
        closeDialog.close()
        switch (step) {
        case 0:
            return "window"
        case 1:
            closeDialog.open()
            return "close-dialog"
        case 2:
            setMaximized(true)
            return "window-maximized"
        default:
            setMaximized(false)
            return ""
        }
    }

    function requestExit() {
        exitConfirmed = true
        Qt.quit()
    }

    onWorkingChanged: if (tray) tray.setWorking(working)
    Component.onCompleted: if (tray) tray.setWorking(working)

    onClosing: function(close) {
        if (exitConfirmed)
            return
        close.accepted = false
        closeDialog.open()
    }

    Connections {
        target: window.tray
        ignoreUnknownSignals: true
        function onExitRequested() { closeDialog.open() }
    }

    Rectangle {
        id: titleBar
        objectName: "window.titleBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 54
        color: Theme.surface

        DragHandler {
            target: null
            grabPermissions: PointerHandler.CanTakeOverFromAnything
            onActiveChanged: if (active) window.startSystemMove()
        }
        TapHandler {
            onDoubleTapped: window.toggleMaximize()
        }

        RowLayout {
            anchors.left: parent.left
            anchors.leftMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            spacing: 10
            UiIcon {
                name: "vemtra-logo"
                Layout.preferredWidth: 28
                Layout.preferredHeight: 28
            }
            AppText {
                text: "Vemtra"
                font.pixelSize: 18
                font.bold: true
                color: Theme.text
            }
        }

        Row {
            id: titleActions
            objectName: "window.titleActions"
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            AppButton {
                objectName: "window.minimize"
                width: 40
                height: 36
                quiet: true
                iconName: "minus"
                onClicked: window.showMinimized()
            }
            AppButton {
                objectName: "window.maximize"
                width: 40
                height: 36
                quiet: true
                iconName: window.visibility === Window.Maximized ? "window-restore" : "window-maximize"
                onClicked: window.toggleMaximize()
            }
            AppButton {
                objectName: "window.close"
                width: 40
                height: 36
                quiet: true
                iconName: "close"
                onClicked: window.close()
            }
        }
    }

    AppDialog {
        id: closeDialog
        objectName: "window.closeDialog"
        title: qsTr("关闭窗口")

        footer: Item {
            implicitHeight: 72

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 24
                anchors.rightMargin: 24
                anchors.bottomMargin: 20
                spacing: 12

                Item { Layout.fillWidth: true }
                AppButton {
                    objectName: "window.closeCancel"
                    text: qsTr("取消")
                    onClicked: closeDialog.close()
                }
                AppButton {
                    objectName: "window.closeToTray"
                    visible: !!window.tray && window.tray.available === true
                    primary: true
                    text: qsTr("收起到托盘")
                    onClicked: {
                        closeDialog.close()
                        window.tray.hideWindow()
                    }
                }
                AppButton {
                    objectName: "window.confirmExit"
                    text: qsTr("退出程序")
                    onClicked: window.requestExit()
                }
            }
        }
    }
}
