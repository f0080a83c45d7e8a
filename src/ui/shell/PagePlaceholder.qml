import QtQuick
import QtQuick.Layouts
import Quorvel.Controls

// What a destination shows until its page exists: its title and an empty
// state, in the page's frame.
Item {
    property string pageLabel

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 8

        Text {
            text: qsTrId(pageLabel)
            color: Theme.onSurface
            font.pixelSize: Theme.titleLarge
            Layout.fillWidth: true
            elide: Text.ElideRight
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Text {
                anchors.centerIn: parent
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: qsTrId(pageLabel)
                color: Theme.onSurfaceVariant
                font.pixelSize: Theme.titleMedium
            }
        }
    }
}
