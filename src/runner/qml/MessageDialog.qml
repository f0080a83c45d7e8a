import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts

// A modal question with the caller's title, text and buttons. Only the
// buttons answer: a click beside the dialog does not dismiss it.
Dialog {
    id: dialog
    objectName: "messageDialog"
    property string message: ""
    property string confirmText: "Confirm"
    property string cancelText: ""
    modal: true
    closePolicy: Popup.NoAutoClose
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 48 : 420, 420)

    contentItem: Label {
        objectName: "messageDialogText"
        text: dialog.message
        wrapMode: Text.Wrap
    }

    footer: DialogButtonBox {
        Button {
            objectName: "messageDialogCancel"
            text: dialog.cancelText
            visible: dialog.cancelText.length > 0
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        Button {
            objectName: "messageDialogConfirm"
            text: dialog.confirmText
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
        }
    }
}
