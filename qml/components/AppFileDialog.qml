import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt.labs.folderlistmodel
import Ostrevo

// Chooses a file to open, a file to write or a folder, drawn with the
// window's own controls so that keyboards and screen readers reach every
// part of it. A path can be typed as well as picked; a folder is chosen
// even when it is empty. Each dialog starts in the user's home and comes
// back to the folder it was last accepted in.
AppDialog {
    id: dialog

    enum Mode { OpenFile, SaveFile, Folder }

    property int fileMode: AppFileDialog.OpenFile
    property var nameFilters: []
    property url selectedFile
    property url selectedFolder
    property url currentFolder: LocalFolder.home()
    property string problem: ""
    // The chosen name filter outlives the form, which exists only while the
    // dialog shows.
    property int filterIndex: 0

    readonly property string folderPath: LocalFolder.path(currentFolder)
    readonly property bool folderMode: fileMode === AppFileDialog.Folder
    readonly property bool saveMode: fileMode === AppFileDialog.SaveFile
    readonly property var activeGlobs: globsOf(filterIndex >= 0 && filterIndex < nameFilters.length
                                               ? String(nameFilters[filterIndex]) : "")
    // The dialog's controls and its folder listing (a watcher thread of its
    // own) are made when it opens and let go when it closes: a window holds a
    // dozen of these dialogs, nearly always closed.
    readonly property Item form: formLoader.item

    parent: Overlay.overlay
    width: Math.min(720, parent ? parent.width - 48 : 720)
    height: Math.min(560, parent ? parent.height - 48 : 560)

    // "Disk images (*.img *.dd)" → ["*.img", "*.dd"]; no pattern lists every file.
    function globsOf(filter) {
        const open = filter.lastIndexOf("(")
        const close = filter.lastIndexOf(")")
        if (open < 0 || close < open)
            return ["*"]
        const globs = filter.substring(open + 1, close).split(/\s+/).filter(glob => glob !== "")
        return globs.length > 0 ? globs : ["*"]
    }

    function openFolder(path) {
        problem = ""
        currentFolder = LocalFolder.fileUrl(path)
        if (form)
            form.nameField.text = ""
    }

    // Typed text is a path of its own when it starts with "/" or "~", else a
    // name inside the folder shown.
    // Blanks around the text are a name's own when a file has that name:
    // " notes.txt" exists as such.
    function typedPath() {
        const text = form ? String(form.nameField.text) : ""
        if (text.trim() === "")
            return ""
        const exact = pathOf(text)
        return LocalFolder.isFile(exact) || LocalFolder.isFolder(exact) || LocalFolder.notRegularText(exact) !== ""
                ? exact : pathOf(text.trim())
    }

    function pathOf(typed) {
        if (typed === "~" || typed.startsWith("~/"))
            return LocalFolder.path(LocalFolder.home()) + typed.substring(1)
        return typed.startsWith("/") ? typed : LocalFolder.join(folderPath, typed)
    }

    function choose() {
        problem = ""
        const typed = typedPath()
        if (folderMode) {
            if (typed !== "" && !LocalFolder.isFolder(typed)) {
                problem = qsTr("文件夹不存在：%1").arg(typed)
                return
            }
            finish(typed !== "" ? typed : folderPath)
            return
        }
        if (typed === "") {
            problem = saveMode ? qsTr("请输入文件名。") : qsTr("请选择一个文件。")
            return
        }
        if (LocalFolder.isFolder(typed)) {
            openFolder(typed)
            return
        }
        if (!saveMode && !LocalFolder.isFile(typed)) {
            const special = LocalFolder.notRegularText(typed)
            problem = special !== "" ? special : qsTr("找不到此文件：%1").arg(typed)
            return
        }
        finish(typed)
    }

    function finish(path) {
        if (folderMode) {
            selectedFolder = LocalFolder.fileUrl(path)
            currentFolder = selectedFolder
        } else {
            selectedFile = LocalFolder.fileUrl(path)
            currentFolder = LocalFolder.fileUrl(LocalFolder.folderOf(path))
        }
        accept()
    }

    onAboutToShow: {
        problem = ""
        if (!LocalFolder.isFolder(folderPath))
            currentFolder = LocalFolder.home()
        if (form) {
            form.nameField.text = ""
            form.nameField.forceActiveFocus()
        }
    }

    contentItem: Loader {
        id: formLoader
        active: dialog.visible
        sourceComponent: formComponent
        onLoaded: item.nameField.forceActiveFocus()
    }

    Component {
        id: formComponent

        ColumnLayout {
            property alias nameField: nameField
            spacing: 10

            FolderListModel {
                id: entries
                folder: dialog.currentFolder
                nameFilters: dialog.folderMode ? ["*"] : dialog.activeGlobs
                showDirsFirst: true
                showDotAndDotDot: false
                showFiles: !dialog.folderMode
                showHidden: false
                sortCaseSensitive: false
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                AppButton {
                    objectName: "fileDialog.up"
                    quiet: true
                    iconName: "arrow-up"
                    enabled: dialog.folderPath !== "/"
                    Accessible.name: qsTr("上一级文件夹")
                    Accessible.description: qsTr("上一级文件夹")
                    onClicked: dialog.openFolder(LocalFolder.folderOf(dialog.folderPath))
                }
                AppText {
                    objectName: "fileDialog.folder"
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    text: dialog.folderPath
                    color: Theme.muted
                    elide: Text.ElideMiddle
                    Accessible.role: Accessible.StaticText
                    Accessible.name: qsTr("当前文件夹：%1").arg(dialog.folderPath)
                }
            }

            ListView {
                id: list
                objectName: "fileDialog.list"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumHeight: 120
                clip: true
                model: entries
                currentIndex: -1
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                Accessible.role: Accessible.List
                Accessible.name: qsTr("文件夹内容")

                delegate: ItemDelegate {
                    id: row
                    required property int index
                    required property string fileName
                    required property string filePath
                    required property bool fileIsDir
                    width: ListView.view.width
                    height: 34
                    // The style's own padding would leave the row's icon and name
                    // 10 px of a 34 px row.
                    topPadding: 4
                    bottomPadding: 4
                    highlighted: ListView.isCurrentItem
                    text: fileName
                    Accessible.role: Accessible.ListItem
                    Accessible.name: fileIsDir ? qsTr("文件夹 %1").arg(fileName) : fileName
                    Accessible.onPressAction: activate()

                    function activate() {
                        list.currentIndex = index
                        if (fileIsDir)
                            dialog.openFolder(filePath)
                        else
                            nameField.text = fileName
                    }

                    contentItem: RowLayout {
                        spacing: 8
                        UiIcon {
                            name: row.fileIsDir ? "folder" : "file-document"
                            Layout.preferredWidth: 18
                            Layout.preferredHeight: 18
                        }
                        AppText {
                            Layout.fillWidth: true
                            text: row.fileName
                            color: Theme.text
                            elide: Text.ElideMiddle
                        }
                    }
                    background: Rectangle {
                        color: row.highlighted ? Theme.subtle : "transparent"
                    }
                    onClicked: {
                        list.currentIndex = index
                        if (!fileIsDir)
                            nameField.text = fileName
                    }
                    onDoubleClicked: activate()
                }

                AppText {
                    anchors.centerIn: parent
                    visible: entries.status === FolderListModel.Ready && entries.count === 0
                    text: qsTr("此文件夹为空。")
                    color: Theme.muted
                }
            }

            GridLayout {
                Layout.fillWidth: true
                columns: 2
                columnSpacing: 10
                rowSpacing: 8

                AppText {
                    text: dialog.folderMode ? qsTr("文件夹") : qsTr("文件名")
                    color: Theme.text
                }
                AppTextField {
                    id: nameField
                    objectName: "fileDialog.name"
                    Layout.fillWidth: true
                    placeholderText: dialog.folderMode ? qsTr("留空则选择当前文件夹，或输入路径")
                                                       : qsTr("输入文件名或完整路径")
                    Accessible.name: dialog.folderMode ? qsTr("文件夹") : qsTr("文件名")
                    onAccepted: dialog.choose()
                }

                AppText {
                    visible: !dialog.folderMode && dialog.nameFilters.length > 0
                    text: qsTr("文件类型")
                    color: Theme.text
                }
                AppComboBox {
                    id: filterBox
                    objectName: "fileDialog.filter"
                    visible: !dialog.folderMode && dialog.nameFilters.length > 0
                    Layout.fillWidth: true
                    model: dialog.nameFilters
                    currentIndex: dialog.filterIndex
                    onCurrentIndexChanged: dialog.filterIndex = currentIndex
                    Accessible.name: qsTr("文件类型")
                }
            }

            AppText {
                objectName: "fileDialog.problem"
                Layout.fillWidth: true
                visible: text !== ""
                wrapMode: Text.Wrap
                text: dialog.problem
                color: Theme.warning
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Item {
                Layout.fillWidth: true
                implicitHeight: buttons.implicitHeight
                Row {
                    id: buttons
                    anchors.right: parent.right
                    spacing: 10
                    AppButton {
                        objectName: "fileDialog.cancel"
                        text: qsTr("取消")
                        onClicked: dialog.reject()
                    }
                    AppButton {
                        objectName: "fileDialog.accept"
                        primary: true
                        text: dialog.folderMode ? qsTr("选择此文件夹") : dialog.saveMode ? qsTr("保存") : qsTr("打开")
                        onClicked: dialog.choose()
                    }
                }
            }
        }
    }
}
