import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts

// Shown instead of the application when start-up failed before the first
// page: what failed and where, so the user can report it.
Pane {
    id: page
    objectName: "initErrorPage"
    property string error: ""
    property string trace: ""
    anchors.fill: parent

    ColumnLayout {
        anchors.fill: parent
        spacing: 12

        Label {
            text: "Init Failed"
            font.pixelSize: 24
            font.bold: true
        }
        Label {
            objectName: "initErrorText"
            text: page.error
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            TextArea {
                objectName: "initErrorTrace"
                text: page.trace
                readOnly: true
                wrapMode: Text.Wrap
            }
        }
    }
}
