import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvel.Controls

// The shared list row. `kind` picks what a tap does:
// - "plain": emits `tapped`;
// - "switch": a trailing switch showing `checked`; the switch and a tap on
//   the row both emit `toggled` with the new value;
// - "options": a single-choice dialog over `options` (labelled by
//   `optionText`, `value` marked); emits `chosen` with the option, or
//   undefined when dismissed;
// - "input": a text dialog starting at `value` (`maxLength`, `validator`
//   answering an error text or "", `resetValue`); emits `entered` with the
//   text, or undefined when dismissed;
// - "radio": a leading radio mark (`checked`); emits `tapped`;
// - "open": shows `page` as a page in compact windows and in a side sheet
//   (at most `maxSheetWidth` wide) otherwise; emits `closed` with its result.
// Inside a ListSection the row learns its `position` and draws the group's
// rounded outline; alone it is a plain row.
AbstractButton {
    id: row
    property string kind: "plain"
    property string iconName
    property Component leadingItem: null
    property Component trailingItem: null
    property string title
    property string subtitle
    property string position: ""
    property real leftPadding16: 16
    property real rightPaddingRow: kind === "switch" ? 8 : 16
    property real minVerticalPadding: 12
    property var options: []
    property var optionText: option => String(option)
    property var value
    property string dialogTitle: title
    property int maxLength: 255
    property var validator: null
    property var resetValue: undefined
    property Component page: null
    property real maxSheetWidth: 360
    signal tapped()
    signal toggled(bool value)
    signal chosen(var option)
    signal entered(var text)
    signal closed(var result)

    readonly property bool grouped: position !== ""
    readonly property bool compact: ControlMath.windowLayout(Window.window ? Window.window.width : 1000) === "compact"

    hoverEnabled: true
    padding: 0
    implicitWidth: 300
    implicitHeight: Math.max(grouped ? 54 : 48, content.implicitHeight + 2 * minVerticalPadding)

    onClicked: {
        switch (kind) {
        case "switch": toggled(!checked); break
        case "options": optionsDialog.createObject(row).open(); break
        case "input": inputDialog.createObject(row).open(); break
        case "open": openPage(); break
        default: tapped()
        }
    }

    function openPage() {
        if (!page)
            return
        const host = compact ? pageHost.createObject(row) : sideSheet.createObject(row)
        host.finished.connect(result => { closed(result); host.destroy() })
        host.open()
    }

    background: Item {
        RoundedBox {
            anchors.fill: parent
            visible: row.grouped
            topRadius: row.position === "start" || row.position === "startAndEnd" ? 24 : 0
            bottomRadius: row.position === "end" || row.position === "startAndEnd" ? 24 : 0
            fillColor: Theme.surfaceContainerHigh
        }
        Rectangle {
            anchors.fill: parent
            radius: row.grouped ? 8 : 0
            color: Theme.alpha(Theme.onSurface, row.down ? 26 : row.hovered ? 15 : 0)
        }
        Rectangle {
            visible: row.grouped && row.position !== "end" && row.position !== "startAndEnd"
            anchors.bottom: parent.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 14
            anchors.rightMargin: 14
            height: 1
            color: Theme.outlineVariant
        }
    }

    contentItem: RowLayout {
        id: content
        spacing: 16
        RadioButton {
            visible: row.kind === "radio"
            checked: row.checked
            padding: 0
            onClicked: row.tapped()
            Layout.leftMargin: row.leftPadding16
        }
        Icon {
            visible: row.iconName !== "" && row.kind !== "radio"
            name: row.iconName
            Layout.leftMargin: row.leftPadding16
        }
        Loader {
            active: row.leadingItem !== null
            visible: active
            sourceComponent: row.leadingItem
        }
        Column {
            Layout.fillWidth: true
            Layout.leftMargin: row.iconName === "" && row.kind !== "radio" && row.leadingItem === null ? row.leftPadding16 : 0
            Layout.rightMargin: row.kind === "switch" || row.trailingItem !== null ? 0 : row.rightPaddingRow
            Text {
                width: parent.width
                text: row.title
                elide: Text.ElideRight
                font.pixelSize: Theme.bodyLarge
                color: Theme.onSurface
            }
            Text {
                visible: row.subtitle !== ""
                width: parent.width
                text: row.subtitle
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
                font.pixelSize: Theme.bodyMedium
                color: Theme.onSurfaceVariant
            }
        }
        Loader {
            active: row.trailingItem !== null
            visible: active
            sourceComponent: row.trailingItem
            Layout.rightMargin: row.kind === "switch" ? 0 : row.rightPaddingRow
        }
        Switch {
            visible: row.kind === "switch"
            checked: row.checked
            Layout.rightMargin: row.rightPaddingRow
            onToggled: {
                const next = checked
                checked = Qt.binding(() => row.checked)
                row.toggled(next)
            }
        }
    }

    // Simple stand-ins for the shell's options and input dialogs.
    Component {
        id: optionsDialog
        Dialog {
            id: dialog
            property bool answered: false
            parent: Overlay.overlay
            anchors.centerIn: parent
            modal: true
            title: row.dialogTitle
            width: Math.min(parent.width - 48, 420)
            standardButtons: Dialog.Cancel
            contentItem: ListView {
                implicitHeight: Math.min(contentHeight, 360)
                clip: true
                model: row.options
                delegate: RadioDelegate {
                    required property var modelData
                    width: ListView.view.width
                    text: row.optionText(modelData)
                    checked: modelData === row.value
                    onClicked: { dialog.answered = true; dialog.close(); row.chosen(modelData) }
                }
            }
            onClosed: { if (!answered) row.chosen(undefined); destroy() }
        }
    }
    Component {
        id: inputDialog
        Dialog {
            id: dialog
            property bool answered: false
            readonly property string error: row.validator ? (row.validator(field.text) || "") : ""
            parent: Overlay.overlay
            anchors.centerIn: parent
            modal: true
            title: row.dialogTitle
            width: Math.min(parent.width - 48, 420)
            contentItem: Column {
                spacing: 4
                TextField {
                    id: field
                    width: parent.width
                    text: row.value === undefined ? "" : String(row.value)
                    maximumLength: row.maxLength > 0 ? row.maxLength : 32767
                    selectByMouse: true
                    onAccepted: if (dialog.error === "") dialog.submit()
                }
                Text {
                    visible: dialog.error !== ""
                    text: dialog.error
                    color: Theme.error
                    font.pixelSize: Theme.bodySmall
                }
            }
            footer: DialogButtonBox {
                Button {
                    visible: row.resetValue !== undefined && String(row.resetValue) !== field.text
                    text: qsTrId("reset")
                    flat: true
                    onClicked: field.text = String(row.resetValue)
                }
                Button {
                    text: qsTrId("cancel")
                    flat: true
                    onClicked: dialog.close()
                }
                Button {
                    text: qsTrId("submit")
                    flat: true
                    enabled: dialog.error === ""
                    onClicked: dialog.submit()
                }
            }
            function submit() {
                answered = true
                close()
                row.entered(field.text)
            }
            onClosed: { if (!answered) row.entered(undefined); destroy() }
        }
    }
    Component {
        id: sideSheet
        ModalSideSheet {
            maxWidth: row.maxSheetWidth
            content: row.page
        }
    }
    Component {
        id: pageHost
        // Compact windows show the page over the whole window.
        Popup {
            id: host
            property var result: undefined
            signal finished(var result)
            parent: Overlay.overlay
            x: 0
            y: 0
            width: parent ? parent.width : 0
            height: parent ? parent.height : 0
            padding: 0
            modal: true
            background: Rectangle { color: Theme.surface }
            contentItem: Loader { sourceComponent: row.page }
            enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 300 } }
            exit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 200 } }
            function dismiss(value) { result = value; close() }
            onClosed: finished(result)
        }
    }
}
