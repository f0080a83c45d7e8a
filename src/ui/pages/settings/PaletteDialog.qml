import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Pages.Settings

// Picks a colour as hue, chroma and tone; Confirm answers it.
CommonDialog {
    id: dialog
    objectName: "paletteDialog"
    title: qsTrId("palette")
    property var vm: null
    property color startColor: Theme.primary
    readonly property var start: vm ? vm.hctOf(startColor) : [0, 0, 50]
    property real hue: start[0]
    property real chroma: start[1]
    property real tone: start[2]
    readonly property color picked: vm ? vm.colorFromHct(hue, chroma, tone) : startColor

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 8
        Label { text: qsTrId("preview"); font.pixelSize: Theme.titleSmall; color: Theme.onSurface }
        Rectangle {
            objectName: "palettePreview"
            Layout.fillWidth: true
            implicitHeight: 48
            radius: 12
            color: dialog.picked
        }
        SliderDefaults {
            objectName: "hueSlider"
            Layout.fillWidth: true
            valueText: v => Math.round(v)
            from: 0; to: 360
            value: dialog.hue
            onMoved: dialog.hue = value
        }
        SliderDefaults {
            objectName: "chromaSlider"
            Layout.fillWidth: true
            valueText: v => v.toFixed(1)
            from: 0; to: 10
            // The slider's 0..10 spans the chroma a display can show (0..150).
            value: Math.max(0, Math.min(10, dialog.chroma / 15))
            onMoved: dialog.chroma = value * 15
        }
        // The eleven tones in one row across the content, evenly spaced; the
        // chips get smaller (from 24) only where 4 between them would not fit.
        // Its width is the content's, never asked of it.
        Item {
            id: tones
            objectName: "toneRow"
            Layout.fillWidth: true
            implicitHeight: chip
            readonly property int chips: 11
            readonly property real chip: Math.max(0, Math.min(24, (width - (chips - 1) * 4) / chips))
            readonly property real step: (width - chip) / (chips - 1)
            Repeater {
                model: tones.chips
                delegate: Rectangle {
                    required property int index
                    readonly property real toneValue: index * 10
                    objectName: "toneChip"
                    x: index * tones.step
                    width: tones.chip; height: tones.chip; radius: tones.chip / 2
                    color: dialog.vm ? dialog.vm.colorFromHct(dialog.hue, dialog.chroma, toneValue) : "transparent"
                    border.width: Math.round(dialog.tone) === toneValue ? 2 : 0
                    border.color: Theme.primary
                    MouseArea { anchors.fill: parent; onClicked: dialog.tone = parent.toneValue }
                }
            }
        }
    }

    actions: [
        TextButton { text: qsTrId("cancel"); onClicked: dialog.answer(undefined) },
        TextButton { objectName: "paletteConfirm"; text: qsTrId("confirm"); onClicked: dialog.answer(dialog.picked) }
    ]
}
