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
    // The window clears with the page's surface, and the window system's
    // background follows the window's colour: what shows before the first
    // frame, or in the band a resize uncovers, is never another colour.
    Binding {
        target: root.Window.window
        property: "color"
        value: Theme.surface
        when: root.Window.window !== null
    }
    // The current page is built: the window may show (`ui::whenPageShown`).
    readonly property bool pageShown: home.pageShown
    // The notices above every page (UiContext.showCommonMessage lands here).
    property alias messages: overlay
    MessageOverlay {
        id: overlay
    }
    WindowChrome {
        id: chrome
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
        // A narrow window keeps a free band at its top for the title strip.
        anchors.topMargin: chrome.stripShown ? chrome.stripHeight : 0
        shell: shell
    }

    WindowHeader {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        chrome: chrome
    }

    LayerWarmup {}

    MessageOverlayLayer {
        anchors.fill: parent
        overlay: overlay
        topOffset: chrome.overlayTopOffset
    }

    PreReleaseBanner {
        anchors.fill: parent
        chrome: chrome
    }

    // The window's back (the platform's back key): the current page pops
    // what it pushed, else the window's own back handling runs.
    Shortcut {
        sequences: [StandardKey.Back]
        onActivated: home.back()
    }
    // Escape closes what is open over the page (a dialog or sheet answers it
    // itself first): a pushed page, search mode. On a top-level page it does
    // nothing: one stray key never hides the window or stops the proxy.
    Shortcut {
        objectName: "escapeShortcut"
        sequences: ["Esc"]
        onActivated: home.closeTopmost()
    }

    // The application menu's Quit: the exit sequence (the system proxy and
    // DNS restored, the core stopped), also with the window hidden to the
    // tray's place.
    Shortcut {
        objectName: "quitShortcut"
        sequences: ["Ctrl+Q"]
        context: Qt.ApplicationShortcut
        onActivated: shell.quit()
    }

    // The platform's close-window keys (Ctrl+W; Command-W on macOS): the
    // settings are written and the window goes to the background, whatever
    // "minimize on exit" says. Held down, it repeats like any key.
    Shortcut {
        objectName: "closeWindowShortcut"
        sequences: ["Ctrl+W"]
        autoRepeat: true
        onActivated: chrome.closeWindow()
    }
}
