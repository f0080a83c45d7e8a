import QtQuick
import Quorvel.Controls
import Quorvel.Pages.Profiles

// The sheets a profile card opens (edit, preview, override), owned by the
// page rather than by the card: a card goes with its profile (deleted, the
// managed profile signed out, the list reloaded), and a sheet made as its
// child went with it, dropping a pending edit unasked and the re-apply
// after the edit page closes. Here they stay until they are left their own
// way.
Item {
    id: sheets
    objectName: "profileSheets"
    property var viewModel

    function openEdit(profileId) {
        const model = sheets.viewModel
        return Sheets.showSheetPage(sheets, editPage, { "properties": { "profileId": profileId } },
                                    () => { if (model) model.editClosed() })
    }
    function openPreview(profileId, label) {
        // The window's room in the wide layout, not a side sheet's.
        return Sheets.showAdaptiveSheet(sheets, previewSheet, {
            "properties": { "title": label, "profileId": profileId }, "maxWidth": Infinity
        }, null)
    }
    function openOverride(profileId, label) {
        return Sheets.showAdaptiveSheet(sheets, overridePage, {
            "maxWidth": 400, "properties": { "profileId": profileId, "label": label }
        }, null)
    }

    Component {
        id: editPage
        EditProfilePage {}
    }
    // The preview asks for the configuration once it exists and takes the
    // answer itself, whichever sheet holds it.
    Component {
        id: previewSheet
        CodeEditorView {
            id: preview
            objectName: "profilePreview"
            property string profileId
            readOnly: true
            loading: true
            Connections {
                target: sheets.viewModel
                function onPreviewReady(id, text) {
                    if (id !== preview.profileId)
                        return
                    preview.text = text
                    preview.loading = false
                }
            }
            // Properties are set once the view is complete.
            onProfileIdChanged: if (profileId !== "") sheets.viewModel.preview(profileId)
        }
    }
    // The override page lives in the rules module; its Preview is this
    // profile's preview.
    Component {
        id: overridePage
        Loader {
            id: override
            property string profileId
            property string label
            source: "qrc:/Quorvel/Pages/Rules/OverridePage.qml"
            onLoaded: {
                // The scope hands the profile over after the page has loaded.
                item.profileId = Qt.binding(() => override.profileId)
                item.previewRequested.connect(() => sheets.openPreview(override.profileId, override.label))
            }
        }
    }
}
