import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvel.Controls

// The rail of wide windows: the destinations, and at its foot the button
// that shows or hides their labels.
Rectangle {
    id: rail
    objectName: "navigationRail"
    required property var shell
    color: Theme.surfaceContainer
    // Wide enough for the longest label, so no label is cut.
    readonly property real widestLabel: {
        let widest = 0
        for (let i = 0; i < railItems.count; ++i) {
            const item = railItems.itemAt(i)
            if (item)
                widest = Math.max(widest, item.labelWidth)
        }
        return widest
    }
    implicitWidth: Math.max(80, (showLabelsWidth ? widestLabel : 0) + 24)
    readonly property bool showLabelsWidth: shell.showLabel
    Behavior on color { ColorAnimation { duration: 200 } }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.topMargin: 32
        anchors.bottomMargin: 16
        spacing: 0

        Flickable {
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentHeight: destinations.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            Column {
                id: destinations
                width: parent.width
                spacing: 12

                Repeater {
                    id: railItems
                    model: rail.shell.navigationItems

                    delegate: Item {
                        id: destination
                        required property string label
                        required property string icon
                        required property int index
                        readonly property bool selected: index === rail.shell.currentIndex
                        readonly property real labelWidth: Math.ceil(labelMetrics.advanceWidth)
                        TextMetrics {
                            id: labelMetrics
                            text: labelText.text
                            font: labelText.font
                        }
                        objectName: "rail_" + label
                        width: destinations.width
                        height: destinationColumn.implicitHeight

                        Column {
                            id: destinationColumn
                            anchors.horizontalCenter: parent.horizontalCenter
                            spacing: 4

                            Rectangle {
                                objectName: "railPill"
                                anchors.horizontalCenter: parent.horizontalCenter
                                width: 56
                                height: 32
                                radius: 16
                                color: destination.selected ? Theme.secondaryContainer
                                     : mouse.containsMouse ? Theme.alpha(Theme.onSurface, 20) : "transparent"
                                Icon {
                                    anchors.centerIn: parent
                                    name: destination.icon
                                    color: destination.selected ? Theme.onSecondaryContainer : Theme.onSurfaceVariant
                                }
                            }
                            Text {
                                id: labelText
                                visible: rail.shell.showLabel
                                anchors.horizontalCenter: parent.horizontalCenter
                                horizontalAlignment: Text.AlignHCenter
                                elide: Text.ElideRight
                                text: qsTrId(destination.label)
                                color: Theme.onSurface
                                font.pixelSize: Theme.labelLarge
                                font.weight: Font.Medium
                            }
                        }
                        MouseArea {
                            id: mouse
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: rail.shell.toPage(destination.label)
                        }
                    }
                }
            }
        }

        ToolButton {
            objectName: "railLabelToggle"
            ReturnKey.clicks: true
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 16
            contentItem: Icon { name: "menu" }
            onClicked: rail.shell.toggleLabels()
        }
    }
}
