import QtQuick
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Shell

// The top-level pages under the bar (compact windows) or beside the rail.
Item {
    id: home
    required property ShellViewModel shell

    function back() {
        if (!pages.popCurrent())
            shell.back()
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        NavigationRail {
            visible: !home.shell.compact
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
                onWidthChanged: if (!home.shell.compact) home.shell.updateContentWidth(width)
            }

            NavigationBar {
                visible: home.shell.compact
                shell: home.shell
                Layout.fillWidth: true
            }
        }
    }
}
