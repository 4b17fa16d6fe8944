import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window as QuickWindow
import Ostrevo

// The program's one top-level window: sidebar, own title bar, the five pages,
// the window-level dialogs, closing and tray, Explorer requests and the
// review walk-through. The host objects are context properties; QML loaded
// without them (tests, previews) must still work, so every read is guarded.
ApplicationWindow {
    id: window

    readonly property var _settingsHost: typeof settingsController !== "undefined" ? settingsController : null
    readonly property var _language: typeof languageController !== "undefined" ? languageController : null
    readonly property var _tray: typeof trayController !== "undefined" ? trayController : null
    readonly property var _shell: typeof shellIntegration !== "undefined" ? shellIntegration : null
    readonly property var _client: typeof clientController !== "undefined" ? clientController : null
    readonly property var _repair: typeof dataRepairController !== "undefined" ? dataRepairController : null
    readonly property var _cleanup: typeof cleanupController !== "undefined" ? cleanupController : null
    readonly property bool _reviewMode: typeof uiReviewMode !== "undefined" && uiReviewMode === true

    property int currentPage: 0

    // The machine's figures are sampled only while the home page shows them.
    Binding {
        target: typeof systemInfoController !== "undefined" ? systemInfoController : null
        property: "watching"
        value: window.currentPage === 0 && window.visible
               && window.visibility !== QuickWindow.Window.Minimized
    }
    readonly property int sidebarWidth: _language
        && ["fr_FR", "de_DE", "it_IT", "es_ES", "en_US", "ja_JP"].indexOf(_language.current) >= 0 ? 236 : 190
    readonly property var pageNames: [qsTr("首页"), qsTr("数据恢复"), qsTr("数据修复"), qsTr("系统清理"), qsTr("设置")]
    readonly property var _pageIcons: ["nav-home", "nav-recovery", "nav-repair", "nav-cleanup", "nav-settings"]
    property var settings: _settingsHost ? _settingsHost.values() : ({})
    readonly property bool working: (!!_client && _client.busy === true)
                                    || (!!_repair && _repair.busy === true)
                                    || (!!_cleanup && _cleanup.busy === true)
    property var nativeWindowFrame: null
    readonly property rect nativeTitleBarRect: Qt.rect(titleBar.x, titleBar.y, titleActions.x, titleBar.height)
    property bool explicitExit: false
    property var shellRepairQueue: []
    property var reviewFixtures: null
    property int reviewWindowWidth: 1366
    property int reviewWindowHeight: 768

    // Inside the window, a bare "Window" names its attached object, not the type.
    readonly property bool _maximized: visibility === QuickWindow.Window.Maximized

    visible: true
    width: 1366
    height: 768
    minimumWidth: 1100
    minimumHeight: 680
    flags: Qt.Window | Qt.FramelessWindowHint | Qt.WindowSystemMenuHint
           | Qt.WindowMinimizeButtonHint | Qt.WindowMaximizeButtonHint | Qt.WindowCloseButtonHint
    title: "Vemtra"
    color: Theme.canvas
    font.family: _language ? _language.fontFamily : "Microsoft YaHei UI"
    font.pixelSize: 14

    palette.window: Theme.canvas
    palette.base: Theme.surface
    palette.alternateBase: Theme.subtle
    palette.button: Theme.surface
    palette.text: Theme.text
    palette.windowText: Theme.text
    palette.buttonText: Theme.text
    palette.highlight: Theme.primaryFill
    palette.highlightedText: Theme.primaryText
    palette.placeholderText: Theme.muted
    palette.mid: Theme.border
    palette.midlight: Theme.subtle
    palette.dark: Theme.muted
    palette.light: Theme.surface

    // ---- window state ----

    function openImage() {
        imageDialog.open()
    }

    function openHelp() {
        infoDialog.infoTab = 0
        infoDialog.open()
    }

    function toggleMaximize() {
        if (nativeWindowFrame)
            nativeWindowFrame.toggleMaximize()
        else if (_maximized)
            showNormal()
        else
            showMaximized()
    }

    function setMaximized(maximized) {
        if (nativeWindowFrame)
            nativeWindowFrame.setMaximized(maximized)
        else if (maximized)
            showMaximized()
        else
            showNormal()
    }

    function _refreshMotion() {
        Theme.reducedMotion = !!settings && settings.reducedMotion === true
    }

    Component.onCompleted: _refreshMotion()

    // One line in the start-up log marks when the window was first on screen;
    // the start-up benchmark measures up to it.
    property bool _frameShown: false
    Connections {
        target: window
        enabled: !window._frameShown
        function onFrameSwapped() {
            window._frameShown = true
            console.info("Main window: first frame shown")
            settledCollection.start()
        }
    }

    // Start-up leaves some hundred KB of spent script values behind, close to
    // the amount at which the engine collects. Collecting them once the window
    // stands, while nothing else happens, keeps that pause out of the user's
    // first minutes of work: a live scan's updates would otherwise pay for it.
    Timer {
        id: settledCollection
        interval: 250
        onTriggered: gc()
    }

    Connections {
        target: window._settingsHost
        function onSettingsChanged() {
            window.settings = window._settingsHost.values()
            window._refreshMotion()
        }
    }

    // ---- closing, tray and exit ----

    function requestExit() {
        closePrompt.exitOnly = true
        closePrompt.open()
    }

    function finishExit() {
        explicitExit = true
        close()
        explicitExit = false
    }

    function stopTasks() {
        if (_client) {
            if (_client.canStop)
                _client.stopScan()
            _client.cancelRecovery()
        }
        if (_repair)
            _repair.cancel()
        if (_cleanup)
            _cleanup.cancel()
    }

    onClosing: close => {
        if (explicitExit && !working)
            return
        close.accepted = false
        closePrompt.exitOnly = explicitExit || !_tray || _tray.available !== true
        closePrompt.open()
    }

    onWorkingChanged: if (_tray) _tray.setWorking(working)

    Connections {
        target: window._tray
        function onExitRequested() { window.requestExit() }
    }

    // ---- Explorer requests ----

    function receiveShellRepair(file) {
        shellRepairQueue = shellRepairQueue.concat([file])
        processShellRepair()
    }

    function _repairHoldsWork() {
        return !!_repair && (_repair.busy === true || String(_repair.inputPath || "") !== ""
                             || _repair.hasOutputs === true)
    }

    function processShellRepair() {
        if (shellRepairQueue.length === 0 || shellRepairPrompt.visible)
            return
        currentPage = 2
        if (_repairHoldsWork()) {
            shellRepairPrompt.open()
            return
        }
        const head = shellRepairQueue[0]
        shellRepairQueue = shellRepairQueue.slice(1)
        repairPage.openShellFile(head)
    }

    Connections {
        target: window._shell
        function onCleanupRequested() { window.currentPage = 3 }
        function onRepairRequested(file) { window.receiveShellRepair(file) }
        function onRequestFailed(message) {
            shellError.message = message
            shellError.open()
        }
    }

    // ---- sidebar ----

    Rectangle {
        id: sidebar
        x: 0
        width: window.sidebarWidth
        height: parent.height
        color: Theme.sidebar
        border.color: Theme.border

        Row {
            x: 20
            y: 20
            spacing: 8

            UiIcon {
                name: "vemtra-logo"
                width: 40
                height: 40
            }
            AppText {
                text: "Vemtra"
                font.pixelSize: 25
                font.bold: true
                color: Theme.text
                height: 40
                verticalAlignment: Text.AlignVCenter
            }
        }

        Column {
            objectName: "window.navigation"
            x: 6
            y: 82
            width: window.sidebarWidth - 12
            spacing: 6

            Repeater {
                model: window.pageNames

                Rectangle {
                    id: navRow
                    required property int index
                    required property string modelData
                    readonly property bool selected: index === window.currentPage

                    objectName: "window.nav." + index
                    Accessible.role: Accessible.PageTab
                    Accessible.name: modelData
                    Accessible.selected: selected
                    Accessible.selectable: true
                    Accessible.onPressAction: window.currentPage = navRow.index
                    width: window.sidebarWidth - 12
                    height: 48
                    radius: 6
                    color: selected ? Theme.navSelected : navMouse.containsMouse ? Theme.navHover : "transparent"

                    Rectangle {
                        width: 3
                        height: parent.height
                        color: Theme.primary
                        visible: navRow.selected
                    }

                    Item {
                        x: 22
                        width: parent.width - 22 - 8
                        height: Math.max(22, navLabel.implicitHeight)
                        anchors.verticalCenter: parent.verticalCenter

                        UiIcon {
                            id: navIcon
                            name: window._pageIcons[navRow.index]
                            width: 22
                            height: 22
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        AppText {
                            id: navLabel
                            x: navIcon.width + 12
                            width: parent.width - x
                            anchors.verticalCenter: parent.verticalCenter
                            text: navRow.modelData
                            // Between words only; a single long word is set
                            // smaller rather than broken inside. A name
                            // without spaces is one word, also where the
                            // script would let a line break between any two
                            // characters (a Japanese compound).
                            wrapMode: /\s/.test(text) ? Text.WordWrap : Text.NoWrap
                            elide: Text.ElideRight
                            fontSizeMode: Text.HorizontalFit
                            minimumPixelSize: 11
                            font.pixelSize: 15
                            font.bold: navRow.selected
                            color: navRow.selected ? Theme.primary : Theme.text
                        }
                    }

                    MouseArea {
                        id: navMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: window.currentPage = navRow.index
                    }
                }
            }
        }

        Column {
            x: 24
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 24
            width: window.sidebarWidth - 48

            AppText {
                objectName: "window.version"
                width: parent.width
                text: qsTr("版本 %1").arg(Qt.application.version)
                color: Theme.muted
                font.pixelSize: 12
                wrapMode: Text.Wrap
            }
        }
    }

    // ---- title bar ----

    Rectangle {
        id: titleBar
        objectName: "window.titleBar"
        x: window.sidebarWidth
        y: 0
        width: parent.width - x
        height: 54
        color: Theme.surface
        border.color: Theme.border

        MouseArea {
            objectName: "window.titleDrag"
            x: 0
            width: titleActions.x
            height: parent.height
            acceptedButtons: Qt.LeftButton
            onPressed: window.startSystemMove()
            onDoubleClicked: window.toggleMaximize()
        }

        AppText {
            objectName: "window.pageTitle"
            x: 24
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(0, titleActions.x - x - 12)
            elide: Text.ElideRight
            text: window.pageNames[window.currentPage]
            color: Theme.text
            font.bold: true
            font.pixelSize: 16
        }

        RowLayout {
            id: titleActions
            anchors.right: parent.right
            anchors.rightMargin: 8
            height: parent.height
            spacing: 6

            AppButton {
                objectName: "window.help"
                quiet: true
                text: qsTr("帮助")
                onClicked: window.openHelp()
            }
            Rectangle {
                Layout.preferredWidth: 1
                Layout.preferredHeight: 24
                Layout.leftMargin: 10
                color: Theme.border
            }
            AppButton {
                objectName: "window.minimize"
                quiet: true
                implicitWidth: 42
                iconName: "minus"
                Accessible.description: qsTr("最小化")
                onClicked: window.showMinimized()
            }
            AppButton {
                id: maximizeWindowButton
                objectName: "window.maximize"
                quiet: true
                implicitWidth: 42
                iconName: window._maximized ? "window-restore" : "window-maximize"
                Accessible.description: window._maximized ? qsTr("还原窗口") : qsTr("最大化")
                onClicked: window.toggleMaximize()
            }
            AppButton {
                objectName: "window.close"
                quiet: true
                implicitWidth: 42
                iconName: "close"
                Accessible.description: qsTr("关闭窗口")
                onClicked: window.close()
            }
        }
    }

    // ---- pages ----

    StackLayout {
        id: pageStack
        objectName: "window.pages"
        x: window.sidebarWidth + 24
        y: titleBar.height + 24
        width: parent.width - x - 24
        height: parent.height - y - 24
        currentIndex: window.currentPage

        HomePage {
            onNavigate: page => {
                window.currentPage = page
                // The repair card's "Select file" means it: the page opens with
                // its file dialog.
                if (page === 2)
                    repairPage.openShellFile("")
            }
            onAddImage: window.openImage()
        }
        DataRecoveryPage {
            id: recoveryPage
            settings: window.settings
            onAddImage: window.openImage()
            onElevationRequested: {
                if (!window.working && window._client && window._client.restartAsAdministrator())
                    window.finishExit()
            }
        }
        DataRepairPage {
            id: repairPage
        }
        SystemCleanupPage {
            id: cleanupPage
            settings: window.settings
        }
        SettingsPage {
            id: settingsPage
            onHelp: window.openHelp()
        }
    }

    // ---- dialogs ----

    InfoDialog {
        id: infoDialog
        parent: Overlay.overlay
    }

    CloseWindowDialog {
        id: closePrompt
        parent: Overlay.overlay
        working: window.working
        trayAvailable: !!window._tray && window._tray.available === true
        recoveryResults: !!window._client && !!window._client.resultModel && window._client.resultModel.count > 0
        repairUnsaved: window._repair ? window._repair.unsavedOutputs : 0
        repairResults: repairUnsaved > 0
        canSaveScanState: !!window._client && window._client.canSaveScanState === true
        recoveryStateSaved: !!window._client && window._client.resultsInSavedState === true

        onMinimizeRequested: {
            if (window._tray && window._tray.hideWindow())
                close()
            else
                exitOnly = true
        }
        onExitConfirmed: window.finishExit()
        onStopTasksRequested: window.stopTasks()
        onRecoveryRequested: {
            close()
            window.currentPage = 1
            recoveryPage.workspace = true
        }
        onSaveScanStateRequested: {
            close()
            window.currentPage = 1
            recoveryPage.workspace = true
            recoveryPage.requestSaveScanState()
        }
        onRepairRequested: {
            close()
            window.currentPage = 2
            if (!window.working)
                repairPage.exportUnsavedResults()
        }
    }

    AppDialog {
        id: shellError
        property string message: ""

        parent: Overlay.overlay
        title: qsTr("无法打开文件")

        contentItem: DialogContent {
            dialog: shellError
            ColumnLayout {
                spacing: 18

                AppText {
                    objectName: "shell.errorMessage"
                    Layout.fillWidth: true
                    wrapMode: Text.WrapAnywhere
                    color: Theme.text
                    text: shellError.message
                }
                // Anchored, not laid out: see the close prompt's button rows.
                Item {
                    Layout.fillWidth: true
                    implicitHeight: errorClose.implicitHeight

                    AppButton {
                        id: errorClose
                        objectName: "shell.errorClose"
                        anchors.right: parent.right
                        text: qsTr("知道了")
                        onClicked: shellError.close()
                    }
                }
            }
        }
    }

    AppDialog {
        id: shellRepairPrompt
        readonly property var head: window.shellRepairQueue.length > 0 ? window.shellRepairQueue[0] : ""

        objectName: "shell.repairPrompt"
        parent: Overlay.overlay
        title: qsTr("打开待修复文件")

        // Whatever closed the prompt, its request is settled; the next one
        // waits until the prompt is gone.
        onClosed: {
            window.shellRepairQueue = window.shellRepairQueue.slice(1)
            LateCall.post(window, "processShellRepair")
        }

        contentItem: DialogContent {
            dialog: shellRepairPrompt
            ColumnLayout {
                spacing: 18

                AppText {
                    objectName: "shell.repairMessage"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    color: Theme.text
                    text: window._repair && window._repair.busy === true
                          ? qsTr("当前修复任务正在进行，请等待任务结束后打开新文件，或取消本次打开。")
                          : qsTr("修复页已有文件或结果。请先保存需要的修复结果，再打开新文件。打开后不会自动开始修复。")
                }
                AppText {
                    objectName: "shell.repairFile"
                    Layout.fillWidth: true
                    elide: Text.ElideMiddle
                    color: Theme.muted
                    text: String(shellRepairPrompt.head || "")
                }
                Item {
                    Layout.fillWidth: true
                    implicitHeight: repairButtons.implicitHeight

                    Row {
                        id: repairButtons
                        anchors.right: parent.right
                        spacing: 5

                        AppButton {
                            objectName: "shell.repairCancel"
                            text: qsTr("取消")
                            onClicked: shellRepairPrompt.close()
                        }
                        AppButton {
                            objectName: "shell.repairOpen"
                            text: qsTr("打开文件")
                            primary: true
                            enabled: !(window._repair && window._repair.busy === true)
                            onClicked: {
                                window.currentPage = 2
                                repairPage.openShellFile(shellRepairPrompt.head)
                                shellRepairPrompt.close()
                            }
                        }
                    }
                }
            }
        }
    }

    AppFileDialog {
        id: imageDialog
        objectName: "window.imageDialog"
        title: qsTr("添加磁盘镜像")
        fileMode: AppFileDialog.OpenFile
        nameFilters: [qsTr("磁盘镜像 (*.img *.dd *.dmg *.iso *.vhd *.vhdx *.raw)"), qsTr("所有文件 (*)")]
        onAccepted: {
            if (window._client)
                window._client.addImageFile(selectedFile)
            window.currentPage = 1
            recoveryPage.workspace = false
        }
    }

    // ---- borders and resize handles ----

    Rectangle {
        objectName: "window.outerBorder"
        anchors.fill: parent
        z: 999
        color: "transparent"
        border.width: 1
        border.color: window._maximized ? Theme.border
                    : window.active ? Theme.windowBorderActive : Theme.windowBorderInactive
    }

    Rectangle {
        objectName: "window.innerBorder"
        anchors.fill: parent
        anchors.margins: 1
        z: 999
        color: "transparent"
        border.width: 1
        border.color: window.active ? Theme.windowBorderInnerActive : Theme.windowBorderInnerInactive
        visible: !window._maximized
    }

    WindowResizeHandles {
        objectName: "window.resizeHandles"
        anchors.fill: parent
        z: 1000
        targetWindow: window
    }

    // ---- review walk-through ----

    function installReviewFixtures(fixtures) {
        if (!_reviewMode)
            return
        reviewFixtures = fixtures
        recoveryPage.controller = fixtures.recovery
        if (fixtures.recoveryOnly === true)
            return
        cleanupPage.controller = fixtures.cleanup
        repairPage.controller = fixtures.repair
        recoveryPage.controller = fixtures.recovery
    }

    readonly property bool _recoveryOnly: !!reviewFixtures && reviewFixtures.recoveryOnly === true

    function reviewState(step) {
        if (_recoveryOnly) {
            if (step >= 2)
                return ""
            step += 61
        }
        _reviewReset()
        return _reviewCommonState(step)
               || (reviewFixtures ? _reviewFixtureState(step) : _reviewPlainState(step))
    }

    function _reviewReset() {
        infoDialog.close()
        recoveryPage.reviewDialog("")
        cleanupPage.reviewDialog("")
        closePrompt.close()
        settingsPage.reviewDialog(false)
        settingsPage.reviewFolder(false)
        settingsPage.reviewLanguageMenu(false)
        settingsPage.reviewLegal("")
        settingsPage.reviewScrollToEnd(false)
        imageDialog.close()
        // The window's own dialogs shown by the steps left to this window.
        shellRepairPrompt.close()
        shellError.close()
    }

    function _showRecoveryView(viewMode, row) {
        currentPage = 1
        recoveryPage.workspace = true
        recoveryPage.viewMode = viewMode
        recoveryPage.selectRow(row)
    }

    function _reviewCommonState(step) {
        if (step === 0) {
            currentPage = 0
            return "01-home"
        }
        if (step === 1) {
            currentPage = 1
            recoveryPage.workspace = false
            return "02-recovery-source"
        }
        if (step === 2 || step === 3) {
            _showRecoveryView(step - 2, 0)
            return "recovery-view-" + (step - 2)
        }
        if (step === 4) {
            recoveryPage.viewMode = 1
            recoveryPage.selectRow(-1)
            return "recovery-unselected-preview"
        }
        if (step >= 5 && step <= 10) {
            currentPage = 2
            repairPage.tab = step - 5
            return step < 10 ? "repair-" + (step - 5) : "repair-unavailable-tab-fallback"
        }
        if (step >= 11 && step <= 18) {
            currentPage = 3
            cleanupPage.controller = step <= 14 || !reviewFixtures ? _cleanup : reviewFixtures.cleanup
            if (cleanupPage.controller)
                cleanupPage.controller.selectedMode = CleanupMode.OneClick + step - 11
            if (step <= 14)
                cleanupPage.reviewPolicies()
            return "cleanup-" + (step - 11)
        }
        if (step >= 19 && step <= 23) {
            // Steps 19 to 23 stand for sections 0 to 4. The page has no
            // section 3: that step shows the end of its first section, which
            // the window cuts off.
            currentPage = 4
            const sections = settingsPage.sections
            const section = step - 19
            const shown = sections.indexOf(section) >= 0
            settingsPage.tab = shown ? section : sections[0]
            settingsPage.reviewScrollToEnd(!shown)
            return "settings-" + settingsPage.tab + (shown ? "" : "-end")
        }
        if (step === 24 || step === 25) {
            // The repair-file prompt, once with a queued file and once for the
            // plain repair verb; closing it settles the request it shows.
            currentPage = 2
            shellRepairQueue = [step === 24 ? "file:///home/user/" + "Documents/Reports/".repeat(6)
                                               + "quarterly-report.docx" : ""]
            shellRepairPrompt.open()
            return step === 24 ? "shell-repair-prompt" : "shell-repair-prompt-empty"
        }
        if (step === 26) {
            shellError.message = qsTr("无法打开待修复文件，文件可能已被移动、删除或无法读取：\n%1")
                .arg("/home/user/" + "Documents/Reports/".repeat(8) + "missing-file.pdf")
            shellError.open()
            return "shell-request-failed"
        }
        if (step === 27 || step === 28) {
            infoDialog.infoTab = step - 27
            infoDialog.open()
            return "help-" + (step - 27)
        }
        if (step === 29) {
            _showRecoveryView(1, 1)
            return "recovery-unavailable-preview"
        }
        if (step === 30) {
            currentPage = 0
            toggleMaximize()
            return "window-maximized"
        }
        if (step === 31) {
            toggleMaximize()
            return "window-restored"
        }
        return ""
    }

    function _openClosePrompt(flags) {
        for (const key in flags)
            closePrompt[key] = flags[key]
        closePrompt.open()
    }

    function _reviewPlainState(step) {
        if (step >= 32 && step <= 34) {
            _openClosePrompt({ trayAvailable: true, exitOnly: step >= 33, working: step === 34 })
            return ["window-close-choice", "window-exit-confirm", "window-exit-busy"][step - 32]
        }
        if (step === 35) {
            _openClosePrompt({ trayAvailable: false, exitOnly: true, working: false, repairResults: true,
                               repairUnsaved: 2 })
            return "window-exit-results"
        }
        if (step >= 36 && step <= 41) {
            currentPage = 1
            recoveryPage.reviewDialog(["save", "receipt", "state-confirm", "state-progress",
                                       "state-result", "state-error"][step - 36])
            return "i18n-recovery-dialog-" + (step - 36)
        }
        if (step >= 42 && step <= 46) {
            currentPage = 3
            cleanupPage.selectedApp = { name: "Example App" }
            cleanupPage.reviewDialog(["clean", "duplicates", "uninstall", "migration", "rollback"][step - 42])
            return "i18n-cleanup-dialog-" + (step - 42)
        }
        if (step === 47) {
            currentPage = 4
            settingsPage.tab = 0
            settingsPage.reviewDialog(true)
            return "i18n-settings-reset"
        }
        if (step === 48 || step === 49) {
            // Both result paragraphs, in the close choice and in the busy prompt.
            _openClosePrompt({ trayAvailable: true, exitOnly: step === 49, working: step === 49,
                               recoveryResults: true, repairResults: true, repairUnsaved: 2,
                               canSaveScanState: false })
            return step === 48 ? "window-close-results" : "window-exit-busy-results"
        }
        if (step === 50) {
            currentPage = 2
            shellRepairQueue = ["file:///home/user/report.pdf"]
            shellRepairPrompt.open()
            return "i18n-shell-repair-prompt"
        }
        if (step === 51) {
            imageDialog.open()
            return "i18n-file-dialog"
        }
        if (step === 52) {
            settingsPage.reviewFolder(true)
            return "i18n-folder-dialog"
        }
        if (step === 53) {
            currentPage = 4
            settingsPage.tab = 0
            settingsPage.reviewLanguageMenu(true)
            return "i18n-language-menu"
        }
        if (step >= 54 && step <= 57) {
            currentPage = 4
            settingsPage.tab = 4
            settingsPage.reviewLegal(["THIRD_PARTY_NOTICES.md", "LICENSE.LGPL3", "LICENSE.GPL3",
                                      "QT_SOURCE_OFFER.md"][step - 54])
            return "about-legal-" + (step - 54)
        }
        return ""
    }

    function _recoveryPreamble(step) {
        const recovery = reviewFixtures.recovery
        currentPage = 1
        recoveryPage.workspace = true
        recoveryPage.viewMode = 1
        recovery.busy = step === 44 || step === 45
        recovery.paused = step === 45
        recovery.progress = step === 44 ? 0 : step === 45 ? 46 : 100
        if (step >= 47)
            recoveryPage.destination = reviewFixtures.longPath
    }

    function _reviewFixtureState(step) {
        if (step >= 32 && step <= 43)
            return reviewFixtures.selectState(step - 32, cleanupPage, repairPage, window)
        if (step >= 44 && step <= 56)
            _recoveryPreamble(step)
        if (step >= 44 && step <= 46)
            return ["recovery-scanning", "recovery-paused", "recovery-complete"][step - 44]
        if (step === 47 || step === 48) {
            recoveryPage.reviewDialog(step === 47 ? "save" : "receipt")
            return step === 47 ? "dialog-recovery-save" : "dialog-recovery-receipt"
        }
        if (step >= 49 && step <= 53) {
            currentPage = 3
            cleanupPage.controller.selectedMode = [CleanupMode.OneClick, CleanupMode.Duplicate, CleanupMode.Software,
                                                   CleanupMode.Migration, CleanupMode.Migration][step - 49]
            cleanupPage.selectedApp = { name: qsTr("[UI 测试] 软件名称") }
            cleanupPage.reviewDialog(["clean", "duplicates", "uninstall", "migration", "rollback"][step - 49])
            return "dialog-cleanup-" + (step - 49)
        }
        if (step === 54) {
            // The scan-state save in progress, over the long destination.
            recoveryPage.reviewDialog("state-progress")
            return "dialog-recovery-state-progress"
        }
        if (step === 55) {
            currentPage = 3
            _openClosePrompt({ exitOnly: true })
            return "dialog-running-task"
        }
        if (step === 56) {
            currentPage = 2
            repairPage.tab = 0
            reviewFixtures.repair.busy = true
            return "repair-loading"
        }
        if (step >= 57 && step <= 60) {
            const selection = ["partial", "none", "all", "custom"][step - 57]
            currentPage = 1
            recoveryPage.reviewSelection(selection)
            return "recovery-types-" + selection
        }
        if (step === 61 || step === 62) {
            const recovery = reviewFixtures.recovery
            currentPage = 1
            recoveryPage.workspace = true
            recovery.busy = true
            recovery.paused = true
            recovery.recovering = true
            recovery.progress = 42
            recovery.recoveryProgress = 35
            recovery.recoveryMessage = qsTr("正在恢复 35/100")
            if (step === 62) {
                width = 1100
                height = 680
            }
            return step === 61 ? "recovery-saving-paused" : "recovery-saving-compact"
        }
        if (step >= 63 && step <= 73) {
            // The batch and failure states at the smallest window size, the
            // rest at the review size.
            const compact = step === 71 || step === 72
            width = compact ? minimumWidth : reviewWindowWidth
            height = compact ? minimumHeight : reviewWindowHeight
            currentPage = 2
            return reviewFixtures.repairReviewState(step - 63, repairPage)
        }
        if (step >= 74 && step <= 85) {
            width = reviewWindowWidth
            height = reviewWindowHeight
            return reviewFixtures.cleanupReviewState(step - 74, cleanupPage, window)
        }
        if (step >= 86 && step <= 89) {
            width = reviewWindowWidth
            height = reviewWindowHeight
            return reviewFixtures.panelReviewState(step - 86, cleanupPage, window)
        }
        if (step >= 90) {
            // The installed-software and folder migration panels.
            width = reviewWindowWidth
            height = reviewWindowHeight
            currentPage = 3
            return reviewFixtures.cleanupToolState(step - 90, cleanupPage)
        }
        return ""
    }
}
