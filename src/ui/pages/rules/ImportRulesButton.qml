import QtQuick
import QtQuick.Controls.Material
import Quorvel.Controls
import Quorvel.Pages.Rules

// Imports added rules, pasted or from a file, before the list's rules (the
// profile's with a profile id, the global ones without). Disabled while an
// import runs; every refusal shows the same tip.
ToolButton {
    id: button
    objectName: "importRulesButton"
    ReturnKey.clicks: true
    property string profileId: ""
    enabled: !importer.busy
    padding: 8
    ToolTip.visible: hovered
    ToolTip.text: qsTrId("quorvelImportRules")
    contentItem: Icon { name: "input"; color: Theme.onSurfaceVariant }
    onClicked: menu.openAt(button)

    ImportRulesModel { id: importer; profileId: button.profileId }

    CommonPopupMenu {
        id: menu
        objectName: "importRulesMenu"
        rowHeight: 48
        items: [
            MenuItemSpec {
                label: qsTrId("quorvelImportRules"); icon: "content_paste"
                action: () => {
                    importer.setBusy(true)
                    Dialogs.open(button, "qrc:/Quorvel/Pages/Rules/PasteRulesDialog.qml", { "importer": importer },
                                 function (text) {
                                     if (typeof text === "string")
                                         importer.importText(text)
                                     else
                                         importer.setBusy(false)
                                 })
                }
            },
            MenuItemSpec {
                label: qsTrId("file"); icon: "file_open"
                action: () => importer.importFile()
            }
        ]
    }
}
