import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls

// Picks one of `options`: a row per option, the current one marked; a tap
// on a row answers with its option at once.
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

    Repeater {
        model: dialog.options
        delegate: RadioDelegate {
            id: row
            required property var modelData
            required property int index
            objectName: "optionsDialogRow" + index
            Layout.fillWidth: true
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
