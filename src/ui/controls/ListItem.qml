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
    // One line cut with an ellipsis (an address), not wrapped.
    property bool titleOneLine: false
    property string subtitle
    // In place of the subtitle's text: a row of its own (a label and a mark).
    property Component subtitleItem: null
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
    // The input dialog's unit after its field.
    property string inputSuffix: ""
    property Component page: null
    property real maxSheetWidth: 360
    signal tapped()
    signal toggled(bool value)
    signal chosen(var option)
    signal entered(var text)
    signal closed(var result)

    readonly property bool grouped: position !== ""
    // The corners of the press and hover feedback (a card section rounds
    // its rows' corners).
    property real overlayTopRadius: grouped ? 8 : 0
    property real overlayBottomRadius: overlayTopRadius
    readonly property bool compact: ControlMath.windowLayout(Window.window ? Window.window.width : 1000) === "compact"

    // Return and keypad Enter press it as Space does.
    ReturnKey.clicks: true
    hoverEnabled: true
    padding: 0
    implicitWidth: 300
    implicitHeight: Math.max(grouped ? 54 : 48, content.implicitHeight + 2 * minVerticalPadding)

    onClicked: {
        switch (kind) {
        case "switch": toggled(!checked); break
        case "options":
            Dialogs.singleChoice(row, { title: row.dialogTitle, options: row.options, value: row.value,
                                        textBuilder: row.optionText }, option => row.chosen(option))
            break
        case "input": {
            const options = { title: row.dialogTitle, value: row.value === undefined ? "" : String(row.value),
                              maxLength: row.maxLength > 0 ? row.maxLength : 32767 }
            if (row.validator)
                options.validator = row.validator
            if (row.resetValue !== undefined)
                options.resetValue = String(row.resetValue)
            if (row.inputSuffix !== "")
                options.suffixText = row.inputSuffix
            Dialogs.input(row, options, text => row.entered(text))
            break
        }
        case "open": openPage(); break
        default: tapped()
        }
    }

    // A page on the stack in compact windows, a side sheet otherwise.
    function openPage() {
        if (page)
            Sheets.showSheetPage(row, page, { maxWidth: maxSheetWidth }, result => row.closed(result))
    }

    background: Item {
        RoundedBox {
            anchors.fill: parent
            visible: row.grouped
            topRadius: row.position === "start" || row.position === "startAndEnd" ? 24 : 0
            bottomRadius: row.position === "end" || row.position === "startAndEnd" ? 24 : 0
            fillColor: Theme.surfaceContainerHigh
        }
        // The state layer; the keyboard's focus lays the pressed one, as
        // the chips and sliders do, so a row reached with Tab stands out.
        RoundedBox {
            objectName: "listItemLayer"
            anchors.fill: parent
            topRadius: row.overlayTopRadius
            bottomRadius: row.overlayBottomRadius
            fillColor: Theme.alpha(Theme.onSurface, row.down || row.visualFocus ? 26 : row.hovered ? 15 : 0)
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
            Layout.minimumWidth: implicitWidth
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
            // Title and description longer than their room take further
            // lines rather than being cut, breaking between words only: the
            // row keeps the title's longest word its room (the trailing item
            // gives way) and grows with the lines, unless the title is
            // `titleOneLine`.
            Layout.minimumWidth: row.title === "" || row.titleOneLine ? 0 : ControlMath.longestWordWidth(row.title, titleText.font)
            Text {
                id: titleText
                objectName: "listItemTitle"
                width: parent.width
                text: row.title
                wrapMode: row.titleOneLine ? Text.NoWrap : Text.WordWrap
                elide: row.titleOneLine ? Text.ElideRight : Text.ElideNone
                font.pixelSize: Theme.bodyLarge
                color: Theme.onSurface
            }
            Text {
                visible: row.subtitle !== "" && row.subtitleItem === null
                width: parent.width
                objectName: "listItemSubtitle"
                text: row.subtitle
                wrapMode: Text.Wrap
                font.pixelSize: Theme.bodyMedium
                color: Theme.onSurfaceVariant
            }
            Loader {
                active: row.subtitleItem !== null
                visible: active
                width: parent.width
                sourceComponent: row.subtitleItem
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
            Layout.minimumWidth: implicitWidth
            Layout.rightMargin: row.rightPaddingRow
            onToggled: {
                const next = checked
                checked = Qt.binding(() => row.checked)
                row.toggled(next)
            }
        }
    }
}
