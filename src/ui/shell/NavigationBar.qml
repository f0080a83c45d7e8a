import QtQuick
import Quorvel.Controls

// The bar of compact windows: one destination per page, labels always shown.
Rectangle {
    id: bar
    required property var shell
    implicitHeight: 80
    color: Theme.surfaceContainer

    // A positioner, not a layout: the destinations change with the window's
    // width, and a Repeater straight inside a Qt Quick layout of this Qt can
    // leave the layout holding a destroyed delegate (a crash on the next
    // resize).
    Row {
        id: row
        anchors.fill: parent

        Repeater {
            id: barItems
            model: bar.shell.navigationItems

            delegate: Item {
                id: destination
                required property string label
                required property string icon
                required property int index
                readonly property bool selected: index === bar.shell.currentIndex
                objectName: "bar_" + label
                width: row.width / Math.max(1, barItems.count)
                height: row.height

                Column {
                    anchors.centerIn: parent
                    spacing: 4
                    Rectangle {
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: 64
                        height: 32
                        radius: 16
                        color: destination.selected ? Theme.secondaryContainer : "transparent"
                        Icon {
                            anchors.centerIn: parent
                            name: destination.icon
                            color: destination.selected ? Theme.onSecondaryContainer : Theme.onSurfaceVariant
                        }
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: Math.min(implicitWidth, destination.width - 8)
                        horizontalAlignment: Text.AlignHCenter
                        elide: Text.ElideRight
                        text: qsTrId(destination.label)
                        color: destination.selected ? Theme.onSurface : Theme.onSurfaceVariant
                        font.pixelSize: Theme.labelMedium
                        font.weight: Font.Medium
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: bar.shell.toPage(destination.label)
                }
            }
        }
    }
}
