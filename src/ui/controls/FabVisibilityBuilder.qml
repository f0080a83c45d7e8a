import QtQuick

// `fabVisible` is the nearest FabVisibilityScope's value above this item,
// true when there is none (a button outside any page frame stays shown).
Item {
    readonly property bool fabVisible: {
        for (let p = parent; p; p = p.parent) {
            if (p.isFabVisibilityScope === true)
                return p.fabVisible
        }
        return true
    }
    implicitWidth: childrenRect.width
    implicitHeight: childrenRect.height
}
