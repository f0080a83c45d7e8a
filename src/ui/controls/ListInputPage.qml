import QtQuick
import Quorvel.Controls

// Edits a list of texts; `finished` hands back the edited list.
EntryEditorPage {
    id: page
    objectName: "listInputPage"
    property var items: []
    // Each entry's length limit (input stops there); 0: none.
    property int maxLength: 0
    withKeys: false
    valueMaxLength: maxLength
    Component.onCompleted: rows.setList(items)
}
