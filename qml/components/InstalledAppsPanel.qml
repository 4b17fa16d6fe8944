import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrevo

// The installed programs of the cleanup controller, searched, filtered and
// sorted here over its plain row list. Nothing is removed from this panel:
// an uninstall request goes to the page, which confirms before it calls the
// controller.
Panel {
    id: panel

    required property var controller

    signal uninstallRequested(var app)

    property string searchText: ""
    property string sortKey: "name"
    property bool ascending: true
    property string typeFilter: ""

    readonly property var apps: controller && controller.installedApps ? controller.installedApps : []
    // The name gives way first when the other columns take the width of
    // their words: the publisher's heading keeps its room (the page's and
    // the header's margins, four gaps and the publisher heading: 160).
    readonly property real nameWidth: Math.max(130, Math.min(Math.max(190, (width - 32) * 0.24),
                                                             width - 160 - sizeWidth - typeWidth - actionWidth))
    readonly property int sizeWidth: Math.max(106, 8 + _words.widest([qsTr("大小未知")]))
    // As wide as the widest kind in the language in effect, so none is cut.
    readonly property int typeWidth: Math.max(76, _words.widest([qsTr("系统组件"), qsTr("桌面应用"), qsTr("应用程序"),
                                                                 qsTr("系统软件包"), "Flatpak", qsTr("未知")]))
    // 146 holds the two buttons at their least widths in Chinese; a language
    // with longer labels widens the column rather than cutting them.
    readonly property int actionWidth: Math.max(146, _locationButtonWidth + 6 + _uninstallButtonWidth)
    // Measured on buttons as the rows draw them: a label's painted width can
    // exceed its font's advance by a fraction of a pixel, which would cut it.
    readonly property int _locationButtonWidth: Math.ceil(_locationProbe.implicitWidth)
    readonly property int _uninstallButtonWidth: Math.ceil(_uninstallProbe.implicitWidth)
    readonly property bool _busy: !!controller && controller.busy === true

    WordWidths { id: _words }

    // What the filter and the sort read of each row, worked out once per list
    // (and per language) rather than on every key typed into the search.
    readonly property var _entries: apps.map(app => {
        const type = appType(app)
        return { app: app, type: type, text: _searchText(app, type), known: sizeKnown(app),
                 size: Number(app.estimatedSize) }
    })

    readonly property var displayedApps: {
        const query = searchText.trim().toLowerCase()
        const filter = typeFilter
        const kept = []
        for (let i = 0; i < _entries.length; ++i) {
            const entry = _entries[i]
            if (filter !== "" && entry.type !== filter)
                continue
            if (query !== "" && entry.text.indexOf(query) < 0)
                continue
            kept.push(entry)
        }
        const key = sortKey
        const up = ascending
        kept.sort((a, b) => _compareEntries(a, b, key, up))
        return kept.map(entry => entry.app)
    }

    readonly property string summary: {
        let known = 0
        let unknown = 0
        for (let i = 0; i < displayedApps.length; ++i) {
            if (sizeKnown(displayedApps[i]))
                known += Number(displayedApps[i].estimatedSize)
            else
                ++unknown
        }
        if (unknown > 0)
            return qsTr("显示 %1 / %2 款 · 已知估算体积 %3 · %4 款大小未知")
                .arg(displayedApps.length).arg(apps.length).arg(formatSize(known)).arg(unknown)
        return qsTr("显示 %1 / %2 款 · 已知估算体积 %3").arg(displayedApps.length).arg(apps.length)
            .arg(formatSize(known))
    }

    function _text(value) {
        return value === undefined || value === null ? "" : String(value)
    }

    function appType(app) {
        if (app.systemComponent === true)
            return qsTr("系统组件")
        if (app.source === "windows-registry")
            return qsTr("桌面应用")
        if (app.source === "application-folder")
            return qsTr("应用程序")
        if (app.source === "debian-package")
            return qsTr("系统软件包")
        if (app.source === "flatpak")
            return "Flatpak"
        const given = _text(app.typeText)
        return given !== "" ? given : qsTr("未知")
    }

    function sizeKnown(app) {
        return app.sizeKnown !== false && Number(app.estimatedSize) > 0
    }

    function formatSize(bytes) {
        const units = ["B", "KB", "MB", "GB", "TB"]
        let value = Number(bytes)
        if (!(value > 0))
            value = 0
        let unit = 0
        while (value >= 1024 && unit < units.length - 1) {
            value /= 1024
            ++unit
        }
        return (unit === 0 ? Math.round(value).toString() : value.toFixed(2)) + " " + units[unit]
    }

    function sortBy(key) {
        if (key === sortKey) {
            ascending = !ascending
            return
        }
        sortKey = key
        ascending = key !== "size"
    }

    function sortLabel(key, title) {
        if (key !== sortKey)
            return title
        return title + (ascending ? " ↑" : " ↓")
    }

    function _searchText(app, type) {
        return [_text(app.name), _text(app.publisher), _text(app.version), _text(app.installLocation), type,
                _text(app.description)]
            .join(" ").toLowerCase()
    }

    // Unknown sizes stay at the end in both directions; ties fall back to the
    // name and then the entry id, always ascending, so the order is stable.
    function _compareEntries(a, b, key, up) {
        let primary = 0
        if (key === "size") {
            if (a.known !== b.known)
                return a.known ? -1 : 1
            if (a.known)
                primary = Math.sign(a.size - b.size)
        } else if (key === "type") {
            primary = a.type.localeCompare(b.type)
        } else {
            primary = _text(a.app[key]).localeCompare(_text(b.app[key]))
        }
        if (primary !== 0)
            return up ? primary : -primary
        const byName = _text(a.app.name).localeCompare(_text(b.app.name))
        return byName !== 0 ? byName : _text(a.app.id).localeCompare(_text(b.app.id))
    }

    AppButton {
        id: _locationProbe
        visible: false
        quiet: true
        text: qsTr("位置")
    }
    AppButton {
        id: _uninstallProbe
        visible: false
        text: qsTr("卸载")
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            AppTextField {
                id: searchField
                objectName: "uninstall.search"
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                placeholderText: qsTr("搜索软件名称、说明、发布者、版本或安装位置")
                text: panel.searchText
                onTextChanged: panel.searchText = text
            }
            AppComboBox {
                id: typeBox
                objectName: "uninstall.typeFilter"
                // Its widest kind whole, with the box's paddings (12 + 32).
                Layout.preferredWidth: Math.max(120, 44 + _words.widest(model))
                model: [qsTr("全部类型"), qsTr("桌面应用"), qsTr("系统组件"), qsTr("应用程序"), qsTr("未知"),
                        qsTr("系统软件包"), "Flatpak"]
                onActivated: index => panel.typeFilter = index <= 0 ? "" : String(model[index])
            }
        }

        AppText {
            objectName: "uninstall.summary"
            Layout.fillWidth: true
            text: panel.summary
            elide: Text.ElideRight
            color: Theme.muted
            font.pixelSize: 12
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 38
            color: Theme.subtle

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 10
                anchors.rightMargin: 10
                spacing: 8

                SortButton {
                    objectName: "uninstall.sort.name"
                    key: "name"
                    title: qsTr("软件名称 / 版本")
                    textAlignment: Text.AlignLeft
                    Layout.preferredWidth: panel.nameWidth
                    Layout.maximumWidth: panel.nameWidth
                    Layout.minimumWidth: panel.nameWidth
                }
                SortButton {
                    objectName: "uninstall.sort.size"
                    key: "size"
                    title: qsTr("估算大小")
                    textAlignment: Text.AlignRight
                    Layout.preferredWidth: panel.sizeWidth
                    Layout.maximumWidth: panel.sizeWidth
                    Layout.minimumWidth: panel.sizeWidth
                }
                SortButton {
                    objectName: "uninstall.sort.type"
                    key: "type"
                    title: qsTr("类型")
                    Layout.preferredWidth: panel.typeWidth
                    Layout.maximumWidth: panel.typeWidth
                    Layout.minimumWidth: panel.typeWidth
                }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    spacing: 8

                    SortButton {
                        objectName: "uninstall.sort.publisher"
                        key: "publisher"
                        title: qsTr("发布者")
                        Layout.preferredWidth: 68
                    }
                    SortButton {
                        objectName: "uninstall.sort.location"
                        key: "installLocation"
                        title: qsTr("安装位置")
                        textAlignment: Text.AlignLeft
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                    }
                }
                AppText {
                    text: qsTr("操作")
                    color: Theme.muted
                    horizontalAlignment: Text.AlignHCenter
                    elide: Text.ElideRight
                    Layout.preferredWidth: panel.actionWidth
                    Layout.maximumWidth: panel.actionWidth
                    Layout.minimumWidth: panel.actionWidth
                }
            }
        }

        ListView {
            id: list
            objectName: "uninstall.apps"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            reuseItems: true
            model: panel.displayedApps
            ScrollBar.vertical: ScrollBar {}

            delegate: AppRow {}

            AppText {
                objectName: "uninstall.empty"
                anchors.centerIn: parent
                width: list.width - 24
                visible: list.count === 0
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                color: Theme.muted
                text: panel._busy ? qsTr("正在读取已安装软件…")
                      : panel.apps.length > 0 ? qsTr("没有匹配的软件，请调整搜索或类型筛选")
                      : qsTr("暂无软件信息，请刷新列表")
            }
        }
    }

    component SortButton: AppButton {
        property string key
        property string title
        quiet: true
        leftPadding: 0
        rightPadding: 0
        text: panel.sortLabel(key, title)
        onClicked: panel.sortBy(key)
    }

    // A text that shows its whole value while the pointer is over it.
    // A text that shows its whole value while the pointer is over it; with
    // `whenCut` only while the value is cut.
    component HoverText: AppText {
        property string toolTipText: text
        property bool whenCut: false
        HoverHandler { id: hover }
        ToolTip.visible: hover.hovered && toolTipText !== "" && (!whenCut || truncated)
        ToolTip.text: toolTipText
    }

    component AppRow: Rectangle {
        id: row
        required property var modelData
        required property int index
        readonly property string appId: panel._text(modelData.id)
        readonly property string version: panel._text(modelData.version)
        readonly property string location: panel._text(modelData.installLocation)
        readonly property bool knownSize: panel.sizeKnown(modelData)

        width: ListView.view ? ListView.view.width : 0
        height: 76
        color: index % 2 === 1 ? Theme.alternate : Theme.surface

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 10
            anchors.rightMargin: 10
            spacing: 8

            RowLayout {
                Layout.preferredWidth: panel.nameWidth
                Layout.maximumWidth: panel.nameWidth
                Layout.minimumWidth: panel.nameWidth
                spacing: 10

                Item {
                    Layout.preferredWidth: 30
                    Layout.preferredHeight: 30

                    Image {
                        id: appIcon
                        objectName: "uninstall.icon." + row.appId
                        anchors.fill: parent
                        source: panel._text(row.modelData.iconSource)
                        asynchronous: true
                        fillMode: Image.PreserveAspectFit
                        smooth: true
                    }
                    UiIcon {
                        objectName: "uninstall.iconPlaceholder." + row.appId
                        anchors.fill: parent
                        name: "view-grid"
                        visible: appIcon.status !== Image.Ready
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    spacing: 5

                    HoverText {
                        Layout.fillWidth: true
                        text: panel._text(row.modelData.name)
                        // One pass, so a name holding "%2" is shown as it is.
                        toolTipText: {
                            const version = row.version !== "" ? row.version : qsTr("未知")
                            const named = qsTr("%1\n版本：%2").replace(/%[12]/g, m => m === "%1" ? text : version)
                            const description = panel._text(row.modelData.description)
                            return description !== "" ? [named, description].join("\n") : named
                        }
                        color: Theme.text
                        font.bold: true
                        elide: Text.ElideRight
                    }
                    AppText {
                        Layout.fillWidth: true
                        text: qsTr("版本 %1").arg(row.version !== "" ? row.version : qsTr("未知"))
                        color: Theme.muted
                        font.pixelSize: 12
                        elide: Text.ElideRight
                    }
                }
            }

            HoverText {
                objectName: "uninstall.size." + row.appId
                Layout.preferredWidth: panel.sizeWidth
                Layout.maximumWidth: panel.sizeWidth
                Layout.minimumWidth: panel.sizeWidth
                text: row.knownSize ? panel.formatSize(row.modelData.estimatedSize) : qsTr("大小未知")
                toolTipText: row.knownSize ? qsTr("软件提供的估算大小，不代表卸载后一定释放的空间。")
                                           : qsTr("软件未提供大小信息。")
                color: Theme.muted
                font.pixelSize: 13
                horizontalAlignment: Text.AlignRight
                elide: Text.ElideRight
            }

            HoverText {
                objectName: "uninstall.type." + row.appId
                whenCut: true
                Layout.preferredWidth: panel.typeWidth
                Layout.maximumWidth: panel.typeWidth
                Layout.minimumWidth: panel.typeWidth
                text: panel.appType(row.modelData)
                color: Theme.text
                font.pixelSize: 13
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                spacing: 5

                HoverText {
                    Layout.fillWidth: true
                    whenCut: true
                    text: panel._text(row.modelData.publisher) !== "" ? panel._text(row.modelData.publisher)
                                                                      : qsTr("发布者未知")
                    color: Theme.text
                    elide: Text.ElideRight
                }
                HoverText {
                    Layout.fillWidth: true
                    whenCut: true
                    text: row.location !== "" ? row.location : qsTr("未提供安装位置")
                    color: Theme.muted
                    font.pixelSize: 12
                    elide: Text.ElideMiddle
                }
            }

            RowLayout {
                Layout.preferredWidth: panel.actionWidth
                Layout.maximumWidth: panel.actionWidth
                Layout.minimumWidth: panel.actionWidth
                spacing: 6

                // Only a folder that is really there is handed to the desktop:
                // an install location read from a registration may name a
                // program, which the default handler would start.
                AppButton {
                    objectName: "uninstall.location." + row.appId
                    quiet: true
                    text: qsTr("位置")
                    Layout.fillWidth: true
                    enabled: row.location !== "" && LocalFolder.url(row.location) !== ""
                    // Asked again at the click: the folder may have been
                    // swapped for a file since the row was drawn.
                    onClicked: {
                        if (panel.controller && LocalFolder.url(row.location) !== "")
                            panel.controller.openFile(row.location)
                    }
                }
                AppButton {
                    objectName: "uninstall.action." + row.appId
                    text: qsTr("卸载")
                    Layout.preferredWidth: panel._uninstallButtonWidth
                    enabled: !panel._busy && row.modelData.canUninstall === true
                    onClicked: panel.uninstallRequested(row.modelData)
                }
            }
        }
    }
}
