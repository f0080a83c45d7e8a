import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls

// Picks one of `options`: a row per option, the current one marked; a tap
// on a row answers with its option at once. From the keyboard Tab reaches
// the rows, first the current one's (until then Up and Down scroll, as in
// every view); Up, Down and Tab move the focus, marked as on the shared
// list row and kept in view, and Space or Return answer as a tap.
CommonDialog {
    id: dialog
    objectName: "optionsDialog"
    property var options: []
    property var value
    // option -> label; the option's text when not given.
    property var textBuilder: function (option) { return String(option) }
    topPadding: 16
    bottomPadding: 16
    leftPadding: 8
    rightPadding: 8

    // Whether the keyboard has reached the rows yet: it arrives on the
    // current option's row, where Tab would otherwise start at the top.
    property bool rowsReached: false
    function currentIndex() {
        for (let i = 0; i < options.length; ++i)
            if (options[i] === value)
                return i
        return -1
    }

    // Focuses the row at `index` (held to the list's ends) with its mark.
    function focusRow(index) {
        const row = rows.itemAt(Math.max(0, Math.min(index, rows.count - 1)))
        if (!row)
            return
        // At either end the row keeps the focus and only shows it.
        if (row.activeFocus)
            row.focusReason = Qt.TabFocusReason
        else
            row.forceActiveFocus(Qt.TabFocusReason)
    }

    Repeater {
        id: rows
        model: dialog.options
        delegate: RadioDelegate {
            id: row
            required property var modelData
            required property int index
            objectName: "optionsDialogRow" + index
            Layout.fillWidth: true
            // Until the keyboard has reached the rows, Tab finds the current
            // option's row alone.
            focusPolicy: dialog.rowsReached || checked || dialog.currentIndex() < 0 ? Qt.StrongFocus : Qt.ClickFocus
            ReturnKey.clicks: true
            Keys.onUpPressed: dialog.focusRow(index - 1)
            Keys.onDownPressed: dialog.focusRow(index + 1)
            // The dialog brings the focused row into view.
            onActiveFocusChanged: if (activeFocus) dialog.rowsReached = true
            background: Rectangle {
                objectName: "optionsDialogLayer"
                radius: 4
                color: Theme.alpha(Theme.onSurface, row.down || row.visualFocus ? 26 : row.hovered ? 15 : 0)
            }
            leftPadding: 12
            rightPadding: 16
            spacing: 8
            text: dialog.textBuilder(modelData)
            // A long label (a Russian one in the narrowest window) wraps
            // onto a second line rather than being cut.
            contentItem: Text {
                objectName: "optionsDialogLabel"
                leftPadding: row.mirrored ? row.indicator.width + row.spacing : 0
                rightPadding: row.mirrored ? 0 : row.indicator.width + row.spacing
                text: row.text
                font: row.font
                wrapMode: Text.Wrap
                verticalAlignment: Text.AlignVCenter
                color: row.enabled ? row.Material.foreground : row.Material.hintTextColor
            }
            checked: modelData === dialog.value
            onClicked: dialog.answer(modelData)
        }
    }
}
