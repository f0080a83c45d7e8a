import QtQuick
import QtQuick.Controls.Material

// The main window. It starts hidden: the application decides when to show
// it. The pages are placed into `appRoot`.
ApplicationWindow {
    id: window
    title: "Quorvel"
    visible: false
    Material.theme: Material.System

    Item {
        id: appRoot
        objectName: "appRoot"
        anchors.fill: parent
    }
}
