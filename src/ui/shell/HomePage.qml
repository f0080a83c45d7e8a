import QtQuick
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Shell

// The top-level pages under the bar (compact windows) or beside the rail.
Item {
    id: home
    required property ShellViewModel shell
    readonly property bool pageShown: pages.currentBuilt

    // The window's back: what the current page pushed goes first; a page
    // that holds the back (search mode) answers it through its guard;
    // otherwise the window's own back runs.
    function back() {
        if (!pages.popCurrent() && !shell.back())
            pages.askCurrent()
    }
    // Escape: the same without the window's own back.
    function closeTopmost() {
        if (!pages.popCurrent())
            pages.askCurrent()
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        NavigationRail {
            visible: !home.shell.compact
            readonly property real besidePages: home.shell.compact ? 0 : width
            onBesidePagesChanged: home.shell.updateSideWidth(besidePages)
            Component.onCompleted: home.shell.updateSideWidth(besidePages)
            shell: home.shell
            Layout.fillHeight: true
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            PageHost {
                id: pages
                shell: home.shell
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
            }

            NavigationBar {
                visible: home.shell.compact
                shell: home.shell
                Layout.fillWidth: true
            }
        }
    }
}
