import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrevo

// The start page: the three tools, the machine's volumes and the live status
// strip. Every figure comes from systemInfoController; the page keeps none.
ColumnLayout {
    id: home

    signal navigate(int page)
    signal addImage()

    spacing: 12

    function healthIcon(accent) {
        switch (String(accent || "").toUpperCase()) {
        case "#079B76": return "shield-check"
        case "#AE6800": return "warning"
        }
        return "info"
    }

    PageHeading {
        title: qsTr("让重要数据，回到你手中")
        subtitle: qsTr("恢复丢失文件，修复损坏数据，清理存储空间")
        Layout.bottomMargin: 4
    }

    RowLayout {
        id: cardRow
        objectName: "home.cards"
        Layout.fillWidth: true
        // The tallest card's need, for every card and for the page's column
        // directly: Qt 6.4's nested layouts can miss a card that grew after a
        // language switch, leaving it taller than the row. A need changes
        // with the cards' width, inside the row's layout pass, where Qt 6.4's
        // layouts drop a changed size hint: the row hears of it just after
        // that pass, once for all cards, from their needs at that time.
        Layout.minimumHeight: cardsNeed
        spacing: 12

        property real cardsNeed: 0
        function updateCardsNeed() {
            let need = 0
            for (let i = 0; i < children.length; ++i)
                need = Math.max(need, Number(children[i].contentNeed) || 0)
            if (need === cardsNeed)
                return
            cardsNeed = need
            LayoutRefresh.around(cardRow)
        }

        Repeater {
            model: [
                { title: QT_TR_NOOP("数据恢复"), desc: QT_TR_NOOP("找回误删、格式丢失的文件。"),
                  icon: "nav-recovery", button: QT_TR_NOOP("开始恢复") },
                { title: QT_TR_NOOP("数据修复"), desc: QT_TR_NOOP("修复无法打开或损坏的文件。"),
                  icon: "nav-repair", button: QT_TR_NOOP("选择文件") },
                { title: QT_TR_NOOP("系统清理"), desc: QT_TR_NOOP("清理临时文件、释放存储空间。"),
                  icon: "nav-cleanup", button: QT_TR_NOOP("开始扫描") }
            ]

            Panel {
                id: card
                objectName: "home.card" + index
                required property var modelData
                required property int index

                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.minimumWidth: 0
                // 150 is the card's fixed parts: margins, icon, gaps and button.
                // The texts are measured outside the layout at the width each
                // card gets: a wrapped text inside it keeps the height of its
                // first, narrowest pass.
                Layout.preferredHeight: Math.max(Theme.compactTypography ? 200 : 220, cardRow.cardsNeed)
                // The volumes below give way first: a card never drops its button.
                Layout.minimumHeight: cardRow.cardsNeed
                readonly property real contentNeed: 150 + titleMeasure.implicitHeight + descriptionMeasure.implicitHeight
                onContentNeedChanged: LateCall.post(cardRow, "updateCardsNeed")
                Component.onCompleted: cardRow.updateCardsNeed()
                Layout.alignment: Qt.AlignVCenter

                readonly property real textWidth: Math.max(0, (cardRow.width - 2 * cardRow.spacing) / 3 - 40)

                AppText {
                    id: titleMeasure
                    visible: false
                    width: card.textWidth
                    text: cardTitle.text
                    font: cardTitle.font
                    wrapMode: Text.Wrap
                }
                AppText {
                    id: descriptionMeasure
                    visible: false
                    width: card.textWidth
                    text: cardDescription.text
                    font: cardDescription.font
                    wrapMode: Text.Wrap
                }

                ColumnLayout {
                    anchors.fill: parent
                    anchors.margins: 20
                    spacing: 8

                    UiIcon {
                        name: card.modelData.icon
                        Layout.preferredWidth: 42
                        Layout.preferredHeight: 42
                    }
                    // A title whose longest word is wider than the card
                    // ("Systembereinigung" at the smallest window) is set a
                    // size smaller rather than broken inside the word.
                    TextMetrics {
                        id: longestTitleWord
                        font.family: cardTitle.font.family
                        font.bold: true
                        font.pixelSize: 21
                        text: cardTitle.text.split(/\s+/).reduce((a, b) => b.length > a.length ? b : a, "")
                    }
                    AppText {
                        id: cardTitle
                        objectName: "home.cardTitle"
                        text: I18n.saved(card.modelData.title)
                        font.pixelSize: longestTitleWord.advanceWidth > card.textWidth && card.textWidth > 0
                                        ? Math.max(15, Math.floor(21 * card.textWidth / longestTitleWord.advanceWidth))
                                        : 21
                        font.bold: true
                        color: Theme.text
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                    }
                    AppText {
                        id: cardDescription
                        objectName: "home.cardDescription"
                        text: I18n.saved(card.modelData.desc)
                        color: Theme.muted
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                    }
                    Item { Layout.fillHeight: true }
                    AppButton {
                        objectName: "home.cardButton"
                        text: I18n.saved(card.modelData.button)
                        Layout.fillWidth: true
                        onClicked: home.navigate(card.index + 1)
                    }
                }
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        Layout.fillHeight: true
        spacing: 12

        Panel {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredWidth: 680
            Layout.minimumWidth: 0

            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 16
                spacing: 10

                // The commands sit beside the heading while it fits whole
                // there, and under it otherwise: a heading cut to its first
                // letters tells nothing.
                GridLayout {
                    id: storageHeader
                    objectName: "home.storageHeader"
                    Layout.fillWidth: true
                    columns: stacked ? 1 : 2
                    columnSpacing: 5
                    rowSpacing: 8
                    readonly property real besideNeed: Math.ceil(storageHeading.implicitWidth) + columnSpacing
                                                       + storageCommands.implicitWidth
                    // Decided after the layout pass that changed the width:
                    // Qt 6.4's layouts drop a rearrangement asked for during
                    // their own pass.
                    property bool stacked: false
                    onWidthChanged: LateCall.post(storageHeader, "placeCommands")
                    onBesideNeedChanged: LateCall.post(storageHeader, "placeCommands")
                    function placeCommands() {
                        if (width <= 0 || stacked === (width < besideNeed))
                            return
                        stacked = width < besideNeed
                        LayoutRefresh.around(storageHeader)
                    }

                    AppText {
                        id: storageHeading
                        text: qsTr("本机存储")
                        font.pixelSize: 18
                        font.bold: true
                        color: Theme.text
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0

                        // The commands keep their width; a cut heading shows itself whole.
                        HoverHandler { id: storageHeadingHover }
                        ToolTip.visible: storageHeadingHover.hovered && storageHeading.truncated
                        ToolTip.delay: 0
                        ToolTip.text: storageHeading.text
                    }
                    RowLayout {
                        id: storageCommands
                        Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
                        AppButton {
                            objectName: "home.refresh"
                            text: qsTr("刷新")
                            iconName: "refresh"
                            onClicked: systemInfoController.refreshStorage()
                        }
                        AppButton {
                            objectName: "home.addImage"
                            text: qsTr("添加磁盘镜像")
                            onClicked: home.addImage()
                        }
                    }
                }

                Item {
                    Layout.fillWidth: true
                    Layout.fillHeight: true

                    ListView {
                        id: storageList
                        objectName: "home.storageList"
                        anchors.fill: parent
                        clip: true
                        // A count, not the list: a new snapshot every 1.8 s keeps
                        // the rows and only changes the figures that changed,
                        // so an idle page draws nothing.
                        model: systemInfoController.storageItems.length
                        ScrollBar.vertical: ScrollBar {}

                        delegate: Item {
                            id: row
                            objectName: "home.storageRow"
                            required property int index
                            readonly property var modelData: systemInfoController.storageItems[index] || ({})
                            readonly property string detail: I18n.saved(modelData.spaceDetail)

                            width: ListView.view.width
                            height: 58

                            HoverHandler { id: rowHover }
                            ToolTip.visible: rowHover.hovered
                            ToolTip.delay: 600
                            ToolTip.text: row.detail !== "" ? row.detail : (row.modelData.name || "")

                            RowLayout {
                                anchors.fill: parent
                                spacing: 14

                                UiIcon { name: "drive"; Layout.preferredWidth: 22; Layout.preferredHeight: 22 }

                                // A positioner: its height follows the texts at
                                // once when a language switch changes their font,
                                // which a column layout's cells can miss in Qt 6.4.
                                Column {
                                    spacing: 3
                                    Layout.preferredWidth: 190
                                    Layout.maximumWidth: 190
                                    Layout.minimumWidth: 0

                                    AppText {
                                        objectName: "home.storageName"
                                        width: parent.width
                                        text: row.modelData.name || ""
                                        color: Theme.text
                                        elide: Text.ElideRight
                                    }
                                    AppText {
                                        objectName: "home.storageStatus"
                                        readonly property string state: I18n.saved(row.modelData.spaceStatus)
                                        width: parent.width
                                        text: row.modelData.systemVolume ? qsTr("系统盘 · %1").arg(state !== "" ? state : qsTr("待确认"))
                                                                  : (state !== "" ? state : qsTr("待确认"))
                                        font.pixelSize: 12
                                        color: Theme.statusColor(row.modelData.spaceColor)
                                        elide: Text.ElideRight
                                    }
                                }

                                Rectangle {
                                    objectName: "home.storageBar"
                                    Layout.fillWidth: true
                                    Layout.minimumWidth: 40
                                    Layout.preferredHeight: 7
                                    radius: 4
                                    color: Theme.track

                                    Rectangle {
                                        objectName: "home.storageFill"
                                        width: Math.max(0, Math.min(1, Number(row.modelData.usedRatio) || 0)) * parent.width
                                        height: parent.height
                                        radius: 4
                                        color: row.modelData.lowSpace ? Theme.warning : Theme.primary
                                    }
                                }

                                ColumnLayout {
                                    spacing: 3
                                    Layout.preferredWidth: 180
                                    Layout.maximumWidth: 180
                                    Layout.minimumWidth: 0

                                    AppText {
                                        objectName: "home.storageUsed"
                                        text: row.modelData.usedText || ""
                                        font.pixelSize: 12
                                        color: Theme.muted
                                        horizontalAlignment: Text.AlignRight
                                        elide: Text.ElideRight
                                        Layout.fillWidth: true
                                        Layout.minimumWidth: 0
                                    }
                                    AppText {
                                        objectName: "home.storageFree"
                                        text: qsTr("可用 %1").arg(row.modelData.freeText || "")
                                        font.pixelSize: 12
                                        color: row.modelData.lowSpace ? Theme.warning : Theme.text
                                        horizontalAlignment: Text.AlignRight
                                        elide: Text.ElideRight
                                        Layout.fillWidth: true
                                        Layout.minimumWidth: 0
                                    }
                                }
                            }
                        }
                    }

                    AppText {
                        objectName: "home.storageEmpty"
                        anchors.centerIn: parent
                        visible: storageList.count === 0
                        text: qsTr("未发现可用存储设备")
                        color: Theme.muted
                    }
                }
            }
        }

        Panel {
            Layout.fillHeight: true
            Layout.preferredWidth: 330
            Layout.minimumWidth: 0

            ScrollView {
                id: tipsScroll
                objectName: "home.tips"
                anchors.fill: parent
                anchors.margins: 20
                clip: true
                contentWidth: availableWidth
                ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
                // Shown whenever the tips run past the panel, so a line cut at
                // the bottom reads as more below.
                ScrollBar.vertical.policy: ScrollBar.vertical.size < 1 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded

                ColumnLayout {
                    width: tipsScroll.availableWidth
                    spacing: 10

                    AppText {
                        text: qsTr("使用提示")
                        font.pixelSize: 18
                        font.bold: true
                        color: Theme.text
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                    }
                    AppText {
                        text: qsTr("恢复文件请保存到其他磁盘")
                        font.bold: true
                        color: Theme.text
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                        Layout.topMargin: 5
                    }
                    AppText {
                        text: qsTr("为避免数据被覆盖，请将恢复的文件保存到与原位置不同的磁盘。")
                        font.pixelSize: 13
                        color: Theme.muted
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                    }
                    Rectangle {
                        Layout.fillWidth: true
                        height: 1
                        color: Theme.border
                    }
                    AppText {
                        text: qsTr("清理前查看并选择候选项")
                        font.bold: true
                        color: Theme.text
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                    }
                    AppText {
                        text: qsTr("系统清理会列出候选文件、风险和处理方式，请核对后执行。")
                        font.pixelSize: 13
                        color: Theme.muted
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                    }
                }
            }
        }
    }

    Panel {
        objectName: "home.statusStrip"
        Layout.fillWidth: true
        Layout.preferredHeight: 68

        RowLayout {
            id: tileRow
            // Five tiles with a long language's widest figures ("Beachtung
            // nötig", "↑ 1023.9 KB/s") fit the strip of the smallest window
            // only closer together.
            readonly property bool tight: width < 900
            anchors.fill: parent
            anchors.margins: 12
            spacing: tight ? 8 : 14

            Repeater {
                // A count, as for the volumes: the tiles stay, their figures change.
                model: systemInfoController.statusItems.length

                RowLayout {
                    id: tile
                    objectName: "home.tile" + index
                    required property int index
                    readonly property var modelData: systemInfoController.statusItems[index] || ({})

                    Layout.fillWidth: true
                    // The tile itself claims the room its figure needs: Qt 6.4's
                    // nested layouts can miss a changed size hint from deep
                    // inside (a new language, a wider figure), the strip,
                    // laying out its own tiles, never does.
                    // Its title gives way down to nothing on a narrow window,
                    // its figure never.
                    Layout.minimumWidth: 23 + spacing
                                         + Math.max(8 + Math.ceil(tileValue.implicitWidth),
                                                    Math.min(tileDetail.implicitWidth, 104))
                                         + (tile.index < 4 ? spacing + 1 : 0)
                    spacing: tileRow.tight ? 6 : 10

                    UiIcon {
                        objectName: "home.tileIcon"
                        // The health tile's glyph says what its headline says: a green
                        // shield only while the system is healthy.
                        name: tile.index === 0 ? home.healthIcon(tile.modelData.accentColor)
                                               : ["", "cpu", "memory", "wifi", "calendar"][tile.index] || ""
                        Layout.preferredWidth: 23
                        Layout.preferredHeight: 23
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 3

                        // The figure is never cut; a long title gives way
                        // and shows itself whole in its tool tip.
                        // Placed by anchors, not by a nested layout: a live
                        // figure that grows a digit ("9%" to "10%") changes
                        // only a size hint, which Qt 6.4's nested layouts can
                        // miss, and the figure would stay cut.
                        Item {
                            id: tileHeadline
                            objectName: "home.tileHeadline"
                            readonly property int spacing: 8
                            Layout.fillWidth: true
                            Layout.minimumWidth: 0
                            implicitWidth: tileTitle.implicitWidth + spacing + tileValue.implicitWidth
                            implicitHeight: Math.max(tileTitle.implicitHeight, tileValue.implicitHeight)

                            AppText {
                                id: tileTitle
                                objectName: "home.tileTitle"
                                text: I18n.saved(tile.modelData.title)
                                font.bold: true
                                color: tile.index === 0 ? Theme.statusColor(tile.modelData.accentColor) : Theme.text
                                // Set a size smaller before it gives way.
                                fontSizeMode: Text.HorizontalFit
                                minimumPixelSize: 11
                                elide: Text.ElideRight
                                anchors.left: parent.left
                                anchors.verticalCenter: parent.verticalCenter
                                width: Math.max(0, tileHeadline.width - tileHeadline.spacing
                                                   - Math.ceil(tileValue.implicitWidth))

                                HoverHandler { id: titleHover }
                                ToolTip.visible: titleHover.hovered && tileTitle.truncated
                                ToolTip.delay: 0
                                ToolTip.text: tileTitle.text
                            }
                            AppText {
                                id: tileValue
                                objectName: "home.tileValue"
                                text: I18n.saved(tile.modelData.value)
                                font.bold: true
                                color: tile.index === 0 ? Theme.statusColor(tile.modelData.accentColor) : Theme.text
                                anchors.right: parent.right
                                anchors.verticalCenter: parent.verticalCenter
                                width: Math.ceil(implicitWidth)
                            }
                        }
                        AppText {
                            id: tileDetail
                            objectName: "home.tileDetail"
                            text: I18n.saved(tile.modelData.detail)
                            font.pixelSize: 11
                            // A figure ("1004.0 MB/23.5 GB") a pixel too wide
                            // for a narrow tile is set a size smaller rather
                            // than cut; only a long text gives way to its tool tip.
                            fontSizeMode: Text.HorizontalFit
                            minimumPixelSize: 9
                            color: Theme.muted
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                            Layout.minimumWidth: Math.min(implicitWidth, 104)

                            HoverHandler { id: detailHover }
                            ToolTip.visible: detailHover.hovered
                            ToolTip.delay: 0
                            ToolTip.text: tileDetail.text
                        }
                    }
                    Rectangle {
                        objectName: "home.tileSeparator"
                        visible: tile.index < 4
                        Layout.preferredWidth: 1
                        Layout.preferredHeight: 36
                        color: Theme.border
                    }
                }
            }
        }
    }
}
