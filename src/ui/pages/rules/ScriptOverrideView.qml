import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Pages.Rules

// The script mode's content: one card per override script (the chosen one
// marked; choosing it again clears the choice) and the way to the scripts.
Column {
    id: view
    objectName: "scriptOverrideView"
    property OverrideViewModel model
    // The profile, from the override page's scope.
    readonly property Item scope: Frame.nearestScope(view.parent, "editor")
    readonly property string profileId: scope ? scope.profileId : ""
    readonly property string scriptsUrl: "qrc:/Quorvel/Pages/Profiles/ScriptsView.qml"

    Item { width: 1; height: 24 }
    // Over the cards and rows below, which keep 16 off the sides.
    ListHeader { objectName: "overrideScriptHeader"; x: 16; width: parent.width - 32; title: qsTrId("overrideScript") }
    Item { width: 1; height: 8 }
    Repeater {
        model: view.model ? view.model.scripts : []
        delegate: Item {
            id: scriptSlot
            required property var modelData
            width: view.width
            height: scriptCard.implicitHeight + 8
            CommonCard {
                id: scriptCard
                objectName: "script_" + scriptSlot.modelData.id
                x: 16
                y: 4
                width: parent.width - 32
                type: "filled"
                tapAction: () => view.model.toggleScript(scriptSlot.modelData.id)
                RowLayout {
                    width: scriptCard.width
                    spacing: 8
                    RadioButton {
                        Layout.preferredWidth: 24
                        Layout.preferredHeight: 24
                        Layout.leftMargin: 12
                        padding: 0
                        checked: view.model.scriptId === scriptSlot.modelData.id
                        onClicked: view.model.toggleScript(scriptSlot.modelData.id)
                    }
                    Label {
                        Layout.fillWidth: true
                        Layout.topMargin: 12
                        Layout.bottomMargin: 12
                        text: scriptSlot.modelData.label
                        elide: Text.ElideRight
                        color: Theme.onSurface
                        font.pixelSize: Theme.bodyLarge
                    }
                }
            }
        }
    }
    Item {
        width: view.width
        height: goCard.implicitHeight + 8
        CommonCard {
            id: goCard
            objectName: "goToConfigureScript"
            x: 16
            y: 4
            width: parent.width - 32
            type: "plain"
            contentPadding: 16
            tapAction: view.model && view.model.pageAvailable(view.scriptsUrl)
                       ? () => Sheets.showAdaptiveSheet(view, scriptsPage, {}, null) : null
            RowLayout {
                width: goCard.width - 32
                Label {
                    Layout.fillWidth: true
                    text: qsTrId("goToConfigureScript")
                    font.family: "JetBrains Mono"
                    color: Theme.onSurface
                    font.pixelSize: Theme.bodyMedium
                }
                Icon { name: "arrow_forward"; size: 18; color: Theme.onSurfaceVariant }
            }
        }
    }
    Component { id: scriptsPage; Loader { source: view.scriptsUrl } }
}
