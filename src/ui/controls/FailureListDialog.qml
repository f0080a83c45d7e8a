import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls

// What an "update all" could not update, one row per item: its name above
// the error, so every failure is told apart rather than run together. The
// error wraps whole (the list scrolls past its 200 px): a reason cut to one
// line no longer said why.
CommonDialog {
    id: dialog
    objectName: "failureListDialog"
    // [{label, error}]
    property var failures: []
    title: qsTrId("tip")

    ListView {
        objectName: "failureList"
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
            Label { objectName: "failureReason"; width: parent.width; text: modelData.error; wrapMode: Text.Wrap; color: Theme.onSurfaceVariant; font.pixelSize: Theme.bodySmall }
        }
    }

    actions: [
        TextButton {
            objectName: "failureListConfirm"
            text: qsTrId("confirm")
            onClicked: dialog.answer(true)
        }
    ]
}
