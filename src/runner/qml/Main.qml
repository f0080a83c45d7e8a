import QtQuick
import QtQuick.Controls.Material

// The main window. It starts hidden: the application decides when to show
// it. The pages are placed into `appRoot`.
ApplicationWindow {
    id: window
    title: "Quorvel"
    visible: false
    Material.theme: Material.System

    // As large as the window from the start: a hidden window does not lay
    // out its content, and the shell is built in it before it is shown.
    Item {
        id: appRoot
        objectName: "appRoot"
        width: window.width
        height: window.height
    }
}
