import QtQuick
import QtQuick.Controls
import Quorvel.Controls
import Quorvel.Pages.SettingsApp

// The switches that govern the client itself; each writes its field at
// once and only its own row follows a change.
SheetScaffold {
    objectName: "applicationSettingsPage"
    title: qsTrId("application")
    Flickable {
        id: view
        width: parent.width
        height: parent.height
        clip: true
        contentHeight: column.implicitHeight + 20
        implicitHeight: contentHeight
        ScrollBar.vertical: ScrollBarWrapper {}

        AppSettingsModel { id: settings }

        Column {
            id: column
            x: 16
            width: view.width - 32
            ListSection {
                width: parent.width
                Repeater {
                    model: settings.keys
                    ListItem {
                        id: row
                        required property string modelData
                        objectName: "appSetting_" + modelData
                        width: column.width
                        kind: "switch"
                        title: qsTrId(modelData)
                        subtitle: qsTrId(settings.subtitleKey(modelData))
                        checked: settings.value(modelData)
                        onToggled: value => settings.setValue(modelData, value)
                        Connections {
                            target: settings
                            function onValueChanged(key) {
                                if (key === row.modelData)
                                    row.checked = settings.value(row.modelData)
                            }
                        }
                    }
                }
            }
        }
    }
}
