import QtQuick
import Quorvel.Controls

// Edits an ordered map of texts ([{key, value}, ...]); keys up to 512
// characters, values up to 2048; `finished` hands back the entries in order.
EntryEditorPage {
    id: page
    objectName: "mapInputPage"
    property var items: []
    withKeys: true
    valueMaxLength: 2048
    Component.onCompleted: rows.setMap(items)
}
