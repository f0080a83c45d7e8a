import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Pages.Profiles

// The profiles an update of all could not update: the name above the error.
CommonDialog {
    id: dialog
    objectName: "updateFailuresDialog"
    property var failures: []
    title: qsTrId("tip")

    ListView {
        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(contentHeight, 200)
        implicitWidth: 300
        implicitHeight: Math.min(contentHeight, 200)
        clip: true
        model: dialog.failures
        delegate: Column {
            required property var modelData
            width: ListView.view.width
            bottomPadding: 8
            Label { width: parent.width; text: modelData.label; elide: Text.ElideRight; color: Theme.onSurface; font.pixelSize: Theme.bodyLarge }
            Label { width: parent.width; text: modelData.error; wrapMode: Text.Wrap; maximumLineCount: 1; elide: Text.ElideRight; color: Theme.onSurfaceVariant; font.pixelSize: Theme.bodySmall }
        }
    }

    actions: [
        Button {
            objectName: "updateFailuresConfirm"
            text: qsTrId("confirm")
            flat: true
            onClicked: dialog.answer(true)
        }
    ]
}
