import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls

// A question or a notice: the message (plain, or runs in the theme's text
// styles), Confirm (answers true) and, when it has a text, Cancel (false).
CommonDialog {
    id: dialog
    objectName: "messageDialog"
    property string message: ""
    // [{text, style}] with style "body", "headlineSmall", "bodyMedium" or
    // "link" (an address: primary colour, underlined);
    // empty: the plain message.
    property var runs: []
    property string confirmText: qsTrId("confirm")
    property string cancelText: ""

    function styleSize(style) {
        return style === "headlineSmall" ? Theme.headlineSmall : Theme.bodyMedium
    }

    // The message scrolls in its own area, at most 200 high; the frame's
    // own limit stays for the whole content.
    Flickable {
        id: messageArea
        objectName: "messageDialogArea"
        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(messageText.implicitHeight, 200)
        contentHeight: messageText.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        // As the frame's own: shown while the message does not fit, and the
        // text then keeps clear of it.
        readonly property bool overflows: height > 0 && contentHeight > height + 0.5
        // The text's room follows a turn later: its width sets its height,
        // which sets whether it overflows, so a binding would chase itself.
        property bool barRoom: false
        onOverflowsChanged: messageAreaRoomLater.restart()
        Timer {
            id: messageAreaRoomLater
            interval: 0
            onTriggered: messageArea.barRoom = messageArea.overflows
        }
        ScrollBar.vertical: ScrollBar {
            id: messageBar
            objectName: "messageDialogScrollBar"
            policy: messageArea.overflows ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }
        Label {
            id: messageText
            objectName: "messageDialogText"
            width: messageArea.width - (messageArea.barRoom ? messageBar.width : 0)
            wrapMode: Text.Wrap
            textFormat: Text.StyledText
            color: Theme.onSurfaceVariant
            font.pixelSize: Theme.bodyMedium
            text: {
                if (dialog.runs.length === 0)
                    return dialog.message.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/\n/g, "<br>")
                let html = ""
                for (const run of dialog.runs) {
                    const escaped = run.text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/\n/g, "<br>")
                    if (run.style === "headlineSmall")
                        html += "<font size=\"5\">" + escaped + "</font>"
                    else if (run.style === "link")
                        html += "<font color=\"" + Theme.primary + "\"><u>" + escaped + "</u></font>"
                    else
                        html += escaped
                }
                return html
            }
        }
    }

    // A notice has only Confirm: Return or keypad Enter answer it, wherever
    // the focus is. A question (with Cancel) waits for a button to be
    // chosen, so a key pressed in passing never confirms it.
    Shortcut {
        enabled: dialog.opened && dialog.cancelText.length === 0
        sequences: ["Return", "Enter"]
        onActivated: dialog.answer(true)
    }

    actions: [
        TextButton {
            objectName: "messageDialogCancel"
            visible: dialog.cancelText.length > 0
            text: dialog.cancelText
            onClicked: dialog.answer(false)
        },
        TextButton {
            objectName: "messageDialogConfirm"
            text: dialog.confirmText
            onClicked: dialog.answer(true)
        }
    ]
}
