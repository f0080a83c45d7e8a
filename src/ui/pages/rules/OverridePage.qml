import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Pages.Rules

// The override of one profile: its mode (standard, script, custom) and what
// that mode uses. Every tap is stored at once; Preview asks the opener
// (previewRequested) to show the configuration as the core will run it,
// while the profile is still there.
SheetScaffold {
    id: page
    objectName: "overridePage"
    property string profileId: ""
    signal previewRequested()
    title: qsTrId("override")

    OverrideViewModel {
        id: vm
        profileId: page.profileId
        onPreviewRequested: page.previewRequested()
    }

    actions: [
        FilledButton {
            objectName: "overridePreview"
            text: qsTrId("preview")
            onClicked: vm.requestPreview()
        },
        // The button ends where the cards below end, 16 from the side (the
        // bar's row lays items out by their implicit size).
        Item { implicitWidth: 6; implicitHeight: 1 }
    ]

    readonly property var modes: [
        { "icon": "tune", "label": qsTrId("standard"), "desc": qsTrId("standardModeDesc") },
        { "icon": "code", "label": qsTrId("script"), "desc": qsTrId("scriptModeDesc") },
        { "icon": "dashboard_customize", "label": qsTrId("overwriteTypeCustom"), "desc": qsTrId("overwriteTypeCustomDesc") }
    ]

    // The mode content below finds the profile in this scope.
    EditorScope {
        id: scope
        profileId: page.profileId
        width: parent ? parent.width : 400
        implicitHeight: 560
        // As high as the room the sheet gives its body, however small: the
        // list scrolls within it. Taller than that room, its last rows lay
        // past the window's edge of a low bottom sheet, out of reach.
        height: parent && parent.height > 0 ? parent.height : implicitHeight

        Flickable {
            id: flick
            objectName: "overrideScroller"
            anchors.fill: parent
            contentHeight: body.implicitHeight + 32
            clip: true
            ScrollBar.vertical: ScrollBarWrapper {}

            Column {
                id: body
                width: flick.width
                spacing: 0
                // Over the cards and rows below, which keep 16 off the sides.
                ListHeader { objectName: "overrideModeHeader"; x: 16; width: parent.width - 32; title: qsTrId("overrideMode") }
                // The cards wrap rather than scroll out of a narrow sheet,
                // where the last one was cut to its first letters.
                Flow {
                    id: modeRow
                    objectName: "overrideModes"
                    x: 16
                    width: parent.width - 32
                    spacing: 16
                    Repeater {
                        model: page.modes
                        delegate: CommonCard {
                            id: modeCard
                            required property var modelData
                            required property int index
                            objectName: "mode" + index
                            type: "plain"
                            selected: vm.mode === index
                            contentPadding: 16
                            tapAction: () => vm.setMode(modeCard.index)
                            RowLayout {
                                spacing: 8
                                Icon { name: modeCard.modelData.icon; color: modeCard.foreground }
                                Label { text: modeCard.modelData.label; color: modeCard.foreground; font.pixelSize: Theme.bodyLarge }
                            }
                        }
                    }
                }
                Item { width: 1; height: 12 }
                Label {
                    objectName: "modeDescription"
                    x: 16
                    width: parent.width - 32
                    wrapMode: Text.Wrap
                    text: page.modes[vm.mode].desc
                    color: Theme.onSurfaceVariant
                    font.pixelSize: Theme.bodyMedium
                }
                Loader {
                    id: content
                    width: parent.width
                    sourceComponent: vm.mode === 1 ? scriptContent : vm.mode === 2 ? customContent : standardContent
                }
            }
        }
    }

    Component { id: standardContent; AddedRulesPage {} }
    Component { id: scriptContent; ScriptOverrideView { model: vm } }
    Component { id: customContent; QuickFillView { model: vm } }
}
