import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Pages.Settings

// One row per bindable action; a tap opens the recorder.
CommonScaffold {
    id: view
    objectName: "hotkeyView"
    title: qsTrId("hotkeyManagement")

    HotkeyViewModel { id: vm }

    Flickable {
        id: flick
        anchors.fill: parent
        contentHeight: column.implicitHeight + 16
        clip: true
        ScrollBar.vertical: ScrollBarWrapper {}

        SeparatedSection {
            id: column
            width: flick.width
            Repeater {
                model: vm.items
                delegate: ListItem {
                    required property var modelData
                    objectName: "hotkey_" + modelData.action
                    title: modelData.title
                    subtitle: modelData.subtitle
                    onTapped: {
                        vm.beginRecording(modelData.action)
                        Dialogs.open(view, "qrc:/Quorvel/Pages/Settings/HotkeyRecorderDialog.qml", { vm: vm }, null)
                    }
                }
            }
        }
    }
}
