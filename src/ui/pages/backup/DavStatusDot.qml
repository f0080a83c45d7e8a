import QtQuick
import QtQuick.Controls.Material
import Quorvel.Controls
import Quorvel.Pages.Backup

// Whether the WebDAV server answered: a small spinner while checking, a
// filled dot otherwise (primary when connected, error when not).
Item {
    id: dot
    objectName: "davStatusDot"
    // "checking", "connected" or "failed".
    property string status: "checking"
    implicitWidth: 12
    implicitHeight: 12

    BusyIndicator {
        anchors.centerIn: parent
        width: 16
        height: 16
        padding: 0
        visible: dot.status === "checking"
        running: visible
    }
    Rectangle {
        anchors.fill: parent
        radius: 6
        visible: dot.status !== "checking"
        color: dot.status === "connected" ? Theme.primary : Theme.error
    }
}
