import QtQuick
import QtQuick.Controls.Material
import Quorvel.Controls
import Quorvel.Pages.Backup

// Whether the WebDAV server answered: a small spinner while checking, a
// filled dot otherwise: the status green, turned towards the scheme's
// primary, when connected; the error colour when not.
Item {
    id: dot
    objectName: "davStatusDot"
    // "checking", "connected" or "failed".
    property string status: "checking"
    readonly property color fill: status === "connected" ? ControlMath.harmonized("#4CAF50", Theme.primary) : Theme.error
    implicitWidth: 12
    implicitHeight: 12

    BusyIndicator {
        objectName: "davChecking"
        anchors.fill: parent
        padding: 0
        visible: dot.status === "checking"
        running: visible
    }
    Rectangle {
        anchors.fill: parent
        radius: 6
        visible: dot.status !== "checking"
        color: dot.fill
    }
}
