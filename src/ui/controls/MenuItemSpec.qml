import QtQml

// An entry of a CommonPopupMenu. `action` (a function) runs when it is
// chosen; an entry with `subItems` opens them as a second level instead; an
// entry without either is shown dimmed (choosing it only closes the menu).
// `destructive` entries are drawn in the error colours.
QtObject {
    property string label
    property string icon
    property var action: null
    property bool destructive: false
    default property list<QtObject> subItems
}
