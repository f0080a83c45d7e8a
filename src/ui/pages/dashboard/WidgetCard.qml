import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Pages.SettingsApp
import Quorvel.Pages.Dashboard

// One dashboard card by its stored name, at the fixed height of its rows.
Item {
    id: holder
    property var vm
    property string name
    property int rows: 1
    readonly property real cardHeight: vm ? vm.getWidgetHeight(rows, Theme.textScale) : 0
    readonly property real halfScale: 1 + (Theme.textScale - 1) / 2
    objectName: "card_" + name
    // The account card grows with its content.
    implicitHeight: name === "quorvelAccount" && loader.item ? Math.max(cardHeight, loader.item.implicitHeight) : cardHeight

    Loader {
        id: loader
        anchors.fill: parent
        sourceComponent: {
            switch (holder.name) {
            case "quorvelAccount": return accountCard
            case "networkSpeed": return speedCard
            case "outboundModeV2": return modeSegmentCard
            case "outboundMode": return modeListCard
            case "trafficUsage": return trafficCard
            case "networkDetection": return detectionCard
            case "tunButton": return tunCard
            case "systemProxyButton": return proxyCard
            case "intranetIp": return localIpCard
            case "memoryInfo": return memoryCard
            }
            return null
        }
    }

    // The body line of the address cards: the value, or the waiting mark
    // while there is none, cross-faded.
    component ValueSwitch: FadeThroughSwitch {
        Layout.fillWidth: true
        Layout.preferredHeight: Theme.bodyMediumHeight + 2
    }

    // The body line of the small cards: as high as a body line plus 2.
    component ValueText: Text {
        Layout.fillWidth: true
        Layout.preferredHeight: Theme.bodyMediumHeight + 2
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        maximumLineCount: 1
        color: Theme.alpha(Theme.onSurface, 204)
        font.pixelSize: Theme.bodyMedium + 1
    }

    Component {
        id: accountCard
        AccountCard {}
    }

    Component {
        id: speedCard
        CommonCard {
            ColumnLayout {
                anchors.fill: parent
                spacing: 0
                // The shared card header, then the speeds at the row's end.
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    CommonCardHeader {
                        objectName: "speedHeader"
                        Layout.fillWidth: true
                        title: qsTrId("networkSpeed")
                        wrapTitle: true
                        icon: "speed"
                    }
                    Text {
                        objectName: "speedText"
                        Layout.rightMargin: 16
                        text: holder.vm.speedText
                        color: Theme.alpha(Theme.onSurfaceVariant, 204)
                        font.pixelSize: Theme.bodySmall
                    }
                }
                SpeedLineChart {
                    objectName: "speedLineChart"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.topMargin: 16
                    vm: holder.vm
                    points: holder.vm.speedPoints
                    color: Theme.primary
                }
            }
        }
    }

    Component {
        id: modeListCard
        CommonCard {
            // Not tappable itself, but its rows are.
            enabled: true
            title: qsTrId("outboundMode")
            wrapTitle: true
            titleIcon: "call_split"
            Column {
                id: modeColumn
                anchors.fill: parent
                topPadding: 12
                bottomPadding: 12
                readonly property real rowHeight: Math.min((height - 24) / 3, Theme.bodyMediumHeight + 16)
                Repeater {
                    model: ["rule", "global", "direct"]
                    ItemDelegate {
                        ReturnKey.clicks: true
                        required property string modelData
                        objectName: "mode_" + modelData
                        width: modeColumn.width
                        height: modeColumn.rowHeight
                        leftPadding: 12 * holder.halfScale
                        rightPadding: 16 * holder.halfScale
                        topPadding: 0
                        bottomPadding: 0
                        onClicked: holder.vm.setMode(modelData)
                        contentItem: RowLayout {
                            spacing: 8
                            RadioButton {
                                padding: 0
                                checkable: false
                                checked: holder.vm.mode === modelData
                                onClicked: holder.vm.setMode(modelData)
                                Layout.preferredHeight: modeColumn.rowHeight
                            }
                            Text {
                                Layout.fillWidth: true
                                text: qsTrId(modelData)
                                elide: Text.ElideRight
                                color: Theme.onSurface
                                font.pixelSize: Theme.bodyMedium
                                font.weight: Font.Medium
                            }
                        }
                    }
                }
            }
        }
    }

    Component {
        id: modeSegmentCard
        CommonCard {
            enabled: true
            SlidingSegmentedControl {
                objectName: "modeSegments"
                anchors.fill: parent
                anchors.margins: 12
                segments: ["rule", "global", "direct"].map(m => ({ value: m, label: qsTrId(m) }))
                groupValue: holder.vm.mode
                thumbColor: holder.vm.mode === "global" ? Theme.darken3PrimaryContainer
                          : holder.vm.mode === "direct" ? Theme.tertiaryContainer : Theme.secondaryContainer
                selectedTextColor: holder.vm.mode === "global" ? Theme.onPrimaryContainer
                                 : holder.vm.mode === "direct" ? Theme.onTertiaryContainer : Theme.onSecondaryContainer
                onValueChosen: value => holder.vm.setMode(value)
            }
        }
    }

    Component {
        id: trafficCard
        CommonCard {
            id: card
            title: qsTrId("trafficUsage")
            wrapTitle: true
            titleIcon: "data_usage"
            readonly property color upColor: Theme.darken3PrimaryContainer
            readonly property color downColor: Theme.darken2SecondaryContainer
            ColumnLayout {
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                anchors.bottomMargin: 16
                spacing: 0
                Item { Layout.fillHeight: true }
                RowLayout {
                    id: donutRow
                    objectName: "trafficDonutRow"
                    Layout.fillWidth: true
                    Layout.topMargin: 12
                    Layout.bottomMargin: 12
                    // The card's whole width even while the legend is
                    // hidden: a row layout is otherwise no wider than the
                    // donut alone, and the legend would find no room.
                    Layout.maximumWidth: Number.POSITIVE_INFINITY
                    Layout.fillHeight: true
                    Layout.maximumHeight: 80
                    spacing: 8
                    DonutChart {
                        id: donut
                        Layout.preferredWidth: height
                        Layout.fillHeight: true
                        vm: holder.vm
                        objectName: "trafficDonut"
                        // One byte more each: no traffic yet draws two
                        // equal halves rather than nothing.
                        values: [holder.vm.totalUp + 1, holder.vm.totalDown + 1]
                        colors: [card.upColor, card.downColor]
                    }
                    // The legend's room beside the donut. It stays in the
                    // row whether the legend fits or not: a legend that
                    // left the row changed the row's height, and with it
                    // the donut's width and the room the legend was given,
                    // and the card laid itself out again and again.
                    Item {
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        implicitHeight: legend.implicitHeight
                        Column {
                            id: legend
                            objectName: "trafficLegend"
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 4
                            visible: parent.width >= Math.max(upLabel.implicitWidth, downLabel.implicitWidth) + 24
                            Row {
                                spacing: 4
                                Rectangle { width: 20; height: 8; radius: 3; color: card.upColor; anchors.verticalCenter: parent.verticalCenter }
                                Text { id: upLabel; text: qsTrId("upload"); color: Theme.onSurface; font.pixelSize: Theme.bodySmall }
                            }
                            Row {
                                spacing: 4
                                Rectangle { width: 20; height: 8; radius: 3; color: card.downColor; anchors.verticalCenter: parent.verticalCenter }
                                Text { id: downLabel; text: qsTrId("download"); color: Theme.onSurface; font.pixelSize: Theme.bodySmall }
                            }
                        }
                    }
                }
                ColumnLayout {
                    objectName: "trafficAmounts"
                    Layout.fillWidth: true
                    spacing: 8
                    Repeater {
                        model: [
                            { icon: "arrow_upward", bytes: holder.vm.totalUp, up: true },
                            { icon: "arrow_downward", bytes: holder.vm.totalDown, up: false }
                        ]
                        RowLayout {
                            required property var modelData
                            readonly property var show: holder.vm.trafficShow(modelData.bytes)
                            Layout.fillWidth: true
                            spacing: 8
                            Icon { name: modelData.icon; size: 14; color: modelData.up ? card.upColor : card.downColor }
                            Text { Layout.fillWidth: true; text: show.value; elide: Text.ElideRight; color: Theme.onSurface; font.pixelSize: Theme.bodySmall }
                            Text { text: show.unit; color: Theme.alpha(Theme.onSurface, 153); font.pixelSize: Theme.bodySmall }
                        }
                    }
                }
            }
        }
    }

    Component {
        id: detectionCard
        Item {
            CommonCard {
                anchors.fill: parent
                ColumnLayout {
                    // A title on two lines takes 2 from each margin.
                    readonly property real inset: detectionTitle.wraps ? 10 : 12
                    anchors.fill: parent
                    anchors.margins: 16
                    anchors.topMargin: inset
                    anchors.bottomMargin: inset
                    spacing: 0
                    RowLayout {
                        Layout.fillWidth: true
                        Layout.rightMargin: 18 * holder.halfScale
                        spacing: 8
                        Text {
                            visible: holder.vm.flag !== ""
                            text: holder.vm.flag
                            font.family: Theme.emojiFont
                            font.pixelSize: Theme.titleMedium
                            opacity: 0.8
                        }
                        Icon {
                            visible: holder.vm.flag === ""
                            name: "network_check"
                            size: 20
                            color: Theme.onSurfaceVariant
                        }
                        // Where one line cannot hold it (a 4-cell card of a
                        // narrow window) the title goes on a second, closer
                        // line rather than being cut.
                        Text {
                            id: detectionTitle
                            objectName: "detectionTitle"
                            Layout.fillWidth: true
                            // Wrapped between words only ("ネットワーク / 検出").
                            text: ControlMath.wholeWords(qsTrId("networkDetection"))
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                            // Measured on one line, so the line height does
                            // not feed back into the wrapping.
                            readonly property bool wraps: Math.ceil(oneLine.advanceWidth) > width
                            lineHeight: wraps ? 0.85 : 1
                            color: Theme.onSurfaceVariant
                            font.pixelSize: Theme.titleSmall
                            TextMetrics {
                                id: oneLine
                                text: detectionTitle.text
                                font: detectionTitle.font
                            }
                        }
                    }
                    Item { Layout.fillHeight: true }
                    ValueSwitch {
                        showSecond: holder.vm.ip === "" && holder.vm.detectionLoading
                        first: Component {
                            ValueText {
                                objectName: "detectionValue"
                                text: holder.vm.ip !== "" ? holder.vm.ip : qsTrId("delayTimeout")
                                color: holder.vm.ip !== "" ? Theme.alpha(Theme.onSurface, 204) : "#F44336"
                            }
                        }
                        second: Component {
                            Item {
                                LoadingIndicator {
                                    width: height
                                    height: parent.height
                                    running: holder.vm.detectionTurning
                                    padding: 2
                                }
                            }
                        }
                    }
                }
            }
            ToolButton {
                objectName: "detectionInfo"
                ReturnKey.clicks: true
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: 8
                width: 16 * holder.halfScale + 8
                height: width
                padding: 0
                contentItem: Icon { name: "info"; size: 16 * holder.halfScale; color: Theme.onSurfaceVariant }
                onClicked: holder.vm.showDetectionTip()
            }
        }
    }

    Component {
        id: localIpCard
        CommonCard {
            title: qsTrId("intranetIP")
            wrapTitle: true
            titleIcon: "lan"
            ColumnLayout {
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                anchors.bottomMargin: 12
                Item { Layout.fillHeight: true }
                ValueSwitch {
                    showSecond: holder.vm.localIp === undefined
                    first: Component {
                        ValueText {
                            objectName: "localIpValue"
                            text: holder.vm.localIp === undefined ? "" : holder.vm.localIp === "" ? qsTrId("noNetwork") : holder.vm.localIp
                        }
                    }
                    second: Component {
                        Item {
                            LoadingIndicator {
                                width: height
                                height: parent.height
                                padding: 2
                            }
                        }
                    }
                }
            }
        }
    }

    Component {
        id: memoryCard
        CommonCard {
            title: qsTrId("memoryInfo")
            wrapTitle: true
            titleIcon: "memory"
            tapAction: () => memory.forceGc()
            MemoryCardModel { id: memory }
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                anchors.bottomMargin: 12
                spacing: 8
                Text {
                    objectName: "memoryValue"
                    Layout.alignment: Qt.AlignBottom
                    text: memory.value
                    color: Theme.alpha(Theme.onSurface, 204)
                    font.pixelSize: Theme.bodyMedium + 1
                }
                Text {
                    Layout.alignment: Qt.AlignBottom
                    Layout.fillWidth: true
                    text: memory.unit
                    color: Theme.alpha(Theme.onSurface, 204)
                    font.pixelSize: Theme.bodyMedium + 1
                }
            }
        }
    }

    // The switch cards: the header, "Options" and the switch; a tap on the
    // card opens the related network items in a sheet.
    component SwitchCard: CommonCard {
        id: switchCard
        property bool switchedOn
        property Component sheet
        signal switched(bool value)
        tapAction: () => Sheets.showSheet(switchCard, sheet)
        wrapTitle: true
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 16
            // The room a title on two lines takes.
            anchors.topMargin: switchCard.titleWraps ? 0 : 4
            anchors.rightMargin: 8
            anchors.bottomMargin: 8
            Text {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter | Qt.AlignLeft
                text: qsTrId("options")
                elide: Text.ElideRight
                maximumLineCount: 1
                color: Theme.alpha(Theme.onSurface, 204)
                font.pixelSize: Theme.titleSmall - 2
            }
            Switch {
                objectName: "cardSwitch"
                // The switch's touch box is taller than the card's one-row
                // body; its track is what has to fit.
                Layout.alignment: Qt.AlignVCenter
                Layout.preferredHeight: 32
                topInset: 0
                bottomInset: 0
                // The handle's shadow is drawn into layers of their own,
                // which the window's first frame would wait for the
                // renderer to prepare: it comes with the next frame.
                indicator.Material.elevation: Frame.firstFrameShown ? 1 : 0
                checked: switchCard.switchedOn
                onToggled: {
                    switchCard.switched(checked)
                    // Keep showing the setting, whatever the write did.
                    checked = Qt.binding(() => switchCard.switchedOn)
                }
            }
        }
    }

    Component {
        id: tunCard
        SwitchCard {
            title: qsTrId("tun")
            titleIcon: "stacked_line_chart"
            switchedOn: holder.vm.tunEnable
            onSwitched: value => holder.vm.setTun(value)
            sheet: Component {
                SheetScaffold {
                    title: qsTrId("tun")
                    Column {
                        width: parent.width
                        TunItem { width: parent.width }
                        AutoSetSystemDnsItem { width: parent.width }
                        StackModeItem { width: parent.width }
                    }
                }
            }
        }
    }

    Component {
        id: proxyCard
        SwitchCard {
            title: qsTrId("systemProxy")
            titleIcon: "shuffle"
            switchedOn: holder.vm.systemProxy
            onSwitched: value => holder.vm.setSystemProxy(value)
            sheet: Component {
                SheetScaffold {
                    title: qsTrId("systemProxy")
                    Column {
                        width: parent.width
                        SystemProxyItem { width: parent.width }
                        BypassDomainItem { width: parent.width }
                    }
                }
            }
        }
    }
}
