import QtQuick
import QtQuick.Controls.Material
import Quorvel.Controls

// A short message at the bottom of the window that goes away by itself
// (used while the shell has no message overlay).
ToolTip {
    objectName: "tipMessage"
    timeout: 3000
    visible: true
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? parent.height - height - 24 : 0
    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.background: Theme.inverseSurface
    Material.foreground: Theme.inverseOnSurface
}
