import QtQuick
import Quorvel.Controls
import Quorvel.Pages.SettingsApp

// Opens the list editor over the bypass list; an entry the system proxy
// could not take is refused in the entry dialog, and the edited list is
// stored as it changes (a refused write is named at once) and again when
// the editor hands it back.
ListItem {
    id: item
    objectName: "bypassDomainItem"
    NetworkSettingsModel { id: network }
    title: qsTrId("bypassDomain")
    subtitle: qsTrId("bypassDomainDesc")
    onTapped: Sheets.showSheetPage(item, editor, {}, result => {
        if (result !== undefined && result !== null)
            network.setBypassDomain(result)
    })
    Component {
        id: editor
        ListInputPage {
            title: qsTrId("bypassDomain")
            items: network.bypassDomain
            maxLength: 512
            valueCheck: text => network.bypassEntryError(text)
            onEdited: result => network.setBypassDomain(result)
        }
    }
}
