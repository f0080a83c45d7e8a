import QtQuick
import QtQuick.Controls.Material
import Quorvel.Controls
import Quorvel.Shell

// The interface inside the main window: the theme on everything below it,
// the home view with its navigation, and the layers above every page.
Item {
    id: root
    objectName: "shellRoot"

    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.primary: Theme.primary
    Material.accent: Theme.primary
    Material.background: Theme.surface
    Material.foreground: Theme.onSurface

    ShellViewModel {
        id: shell
    }

    // Every text follows the language setting (or the system's languages).
    LanguageSwitch {
        objectName: "languageSwitch"
    }

    function reportSize() {
        shell.updateViewSize(width, height)
    }
    onWidthChanged: reportSize()
    onHeightChanged: reportSize()
    Component.onCompleted: reportSize()

    Rectangle {
        anchors.fill: parent
        color: Theme.surface
        Behavior on color { ColorAnimation { duration: 200 } }
    }

    HomePage {
        id: home
        objectName: "home"
        anchors.fill: parent
        shell: shell
    }

    // The window's back: the current page pops what it pushed, else the
    // window's own back handling runs.
    Shortcut {
        sequences: [StandardKey.Back, "Esc"]
        onActivated: home.back()
    }
}
