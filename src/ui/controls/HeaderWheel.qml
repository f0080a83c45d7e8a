import QtQuick

// The wheel turned over a part of a dialog or a sheet that takes none (its
// title, its actions) scrolls the list below as the wheel over the list
// itself does: `view`, or else the first visible list inside `within` that
// has anything to scroll (a dialog's own scroller around a list of its own
// that fits it gives way to that list). Placed under the part's own items,
// which let the wheel through to it.
//
// An item, not a wheel handler: a turn over a popup while another modal
// popup is open reaches the items under the pointer directly (ScrollKeys'
// relay past Qt's overlay), and a handler would never see it.
MouseArea {
    id: area
    objectName: "headerWheel"
    property Item view: null
    property Item within: null
    acceptedButtons: Qt.NoButton
    function scrolls(item) {
        return item !== null && item.visible && item.contentY !== undefined && item.flickableDirection !== undefined
               && item.interactive !== false
               && item.contentHeight + item.topMargin + item.bottomMargin > item.height + 0.5
    }
    function firstList(item) {
        if (!item || !item.visible)
            return null
        if (scrolls(item))
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = firstList(item.children[i])
            if (found)
                return found
        }
        return null
    }
    onWheel: event => {
        const v = area.scrolls(area.view) ? area.view : area.firstList(area.within)
        if (!v) {
            event.accepted = false
            return
        }
        const step = event.pixelDelta.y !== 0 ? event.pixelDelta.y
                                              : event.angleDelta.y / 120 * Qt.styleHints.wheelScrollLines * 20
        const top = v.originY - v.topMargin
        const bottom = Math.max(top, v.originY + v.contentHeight + v.bottomMargin - v.height)
        v.contentY = Math.max(top, Math.min(bottom, v.contentY - step))
    }
}
