import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Pages.Settings

// Records one shortcut: every key press replaces it; no key gets past the
// dialog while it is open, not even one that is a shortcut of the window or
// the program (Escape, Ctrl+Q, Ctrl+W are recorded like any key), so the
// dialog closes through its own buttons or a press beside it.
CommonDialog {
    id: dialog
    objectName: "hotkeyRecorder"
    title: vm ? vm.recordingTitle : ""
    property var vm: null

    onOpened: catcher.forceActiveFocus()

    Item {
        id: catcher
        objectName: "hotkeyCatcher"
        Layout.fillWidth: true
        implicitHeight: Math.max(caps.implicitHeight, hint.implicitHeight) + 16
        focus: true
        // Asked before any shortcut runs: the key is ours, so it comes here
        // as a press instead of running the shortcut.
        Keys.onShortcutOverride: event => { event.accepted = true }
        Keys.onPressed: event => {
            dialog.vm.recordKey(event.key, event.modifiers, event.nativeScanCode)
            event.accepted = true
        }
        Keys.onReleased: event => {
            if (!event.isAutoRepeat)
                dialog.vm.releaseKey(event.key, event.nativeScanCode)
            event.accepted = true
        }
        Label {
            id: hint
            anchors.centerIn: parent
            visible: !dialog.vm || dialog.vm.recordedCaps.length === 0
            text: qsTrId("pressKeyboard")
            color: Theme.onSurfaceVariant
            font.pixelSize: Theme.bodyMedium
        }
        Row {
            id: caps
            anchors.centerIn: parent
            spacing: 8
            Repeater {
                model: dialog.vm ? dialog.vm.recordedCaps : []
                delegate: Rectangle {
                    required property string modelData
                    readonly property bool plus: modelData === "+"
                    implicitWidth: plus ? label.implicitWidth : label.implicitWidth + 16
                    implicitHeight: label.implicitHeight + 8
                    radius: 6
                    color: plus ? "transparent" : Theme.surfaceContainerHighest
                    border.width: plus ? 0 : 1
                    border.color: Theme.outlineVariant
                    Label {
                        id: label
                        anchors.centerIn: parent
                        text: modelData
                        color: Theme.onSurface
                        font.pixelSize: Theme.titleMedium
                    }
                }
            }
        }
    }

    actions: [
        TextButton { objectName: "hotkeyCancel"; text: qsTrId("cancel")
                 onClicked: dialog.answer(undefined) },
        TextButton { objectName: "hotkeyRemove"; text: qsTrId("remove")
                 onClicked: { dialog.answer(undefined); dialog.vm.remove() } },
        TextButton { objectName: "hotkeyConfirm"; text: qsTrId("confirm")
                 onClicked: { dialog.answer(undefined); dialog.vm.confirm() } }
    ]
}
