import QtQuick
import QtQuick.Controls
import Quorvel.Controls

// The levels of a popup menu: the entries, and for an entry with sub-entries
// a second level with a back row; the second level fades in sliding from the
// right (ease-out) while the first fades out sliding to the left (linear),
// and the back row runs the same way back.
Item {
    id: list
    property var items: []
    property real minWidth: 200
    property real iconGap: 16
    property real fontSize: 15
    // Height of every entry row; 0 for the rows' own.
    property real rowHeight: 0
    // The menu's corner radius, for the rows at its ends.
    property real radius: 0
    property var subItems: []
    property string subTitle
    property bool showingSub: false
    signal chosen(var entry)

    readonly property Item shown: showingSub ? second : first
    implicitWidth: Math.max(minWidth, widest(first.children), second.visible ? widest(second.children) : 0)

    // The levels' widths follow the list, so the list's own width comes from
    // its rows' implicit widths.
    function widest(items) {
        let w = 0
        for (let i = 0; i < items.length; ++i)
            w = Math.max(w, items[i].implicitWidth)
        return w
    }
    implicitHeight: shown.implicitHeight
    Behavior on implicitHeight { NumberAnimation { duration: 250 } }
    clip: true

    // The run between the levels, 0 (first) to 1 (second), 250 ms end to
    // end: forward to show the second level, backward to show the first,
    // from wherever it stands. Each level's look follows from it.
    property real slide: 0
    readonly property var look: ControlMath.crossSlideLook(slide)
    NumberAnimation {
        id: slideRun
        target: list
        property: "slide"
    }
    onShowingSubChanged: {
        slideRun.stop()
        slideRun.to = showingSub ? 1 : 0
        slideRun.duration = 250 * Math.abs(slideRun.to - slide)
        slideRun.start()
    }

    // The keyboard: the focus sits on a row of the level shown, or on the
    // list itself when the mouse opened the menu, where Down, Up, Home and
    // End reach the rows without a row marked before a key is pressed.
    // `marked` gives the row the focus a keyboard user sees.
    function rows(level) {
        const found = []
        for (let i = 0; i < level.children.length; ++i)
            if (level.children[i].row)
                found.push(level.children[i].row)
        return found
    }
    function focusRow(index, marked) {
        const shownRows = rows(shown)
        if (shownRows.length === 0)
            return
        const row = shownRows[Math.max(0, Math.min(index, shownRows.length - 1))]
        row.forceActiveFocus(marked ? Qt.TabFocusReason : Qt.PopupFocusReason)
    }
    function takeFocus(marked) {
        if (marked)
            focusRow(0, true)
        else
            list.forceActiveFocus(Qt.PopupFocusReason)
    }
    // Down and Up step to the next and previous row, Home and End to the
    // ends; from the list itself Down and Home take the first row, Up and
    // End the last.
    function step(key, from) {
        const last = rows(shown).length - 1
        const target = key === Qt.Key_Home ? 0 : key === Qt.Key_End ? last
                     : key === Qt.Key_Down ? (from < 0 ? 0 : from + 1)
                     : (from < 0 ? last : from - 1)
        focusRow(target, true)
    }
    function isStep(key) {
        return key === Qt.Key_Down || key === Qt.Key_Up || key === Qt.Key_Home || key === Qt.Key_End
    }
    Keys.onPressed: event => {
        if (isStep(event.key) && !(event.modifiers & (Qt.ControlModifier | Qt.AltModifier))) {
            step(event.key, -1)
            event.accepted = true
        } else if (showingSub && (event.key === Qt.Key_Left || event.key === Qt.Key_Escape)) {
            // A second level opened with the mouse holds the focus itself:
            // back to the first level here too, not out of the menu.
            closeSub(true)
            event.accepted = true
        }
    }

    // The first-level row whose second level is open, to take the focus
    // back when the second level closes.
    property int subFrom: -1
    function openSub(entry, from, marked) {
        subItems = entry.subItems
        subTitle = entry.label
        subFrom = from
        showingSub = true
        takeFocus(marked)
    }
    function closeSub(marked) {
        showingSub = false
        focusRow(subFrom, marked)
    }

    function choose(entry, from, marked) {
        const subs = entry.subItems || []
        if (subs.length > 0) {
            if (!showingSub)
                openSub(entry, from, marked)
            return
        }
        chosen(entry)
    }

    Column {
        id: first
        width: list.width
        objectName: "menuFirstLevel"
        x: width * list.look.firstShift
        opacity: list.look.firstOpacity
        enabled: !list.showingSub
        Repeater {
            model: list.items
            delegate: Entry {
                width: first.width
                firstRow: index === 0
                last: index === list.items.length - 1
                onChosen: (entry, marked) => list.choose(entry, index, marked)
            }
        }
    }

    Column {
        id: second
        width: list.width
        objectName: "menuSecondLevel"
        x: width * list.look.secondShift
        opacity: list.look.secondOpacity
        enabled: list.showingSub
        visible: list.subItems.length > 0
        Row {
            leftPadding: 8
            topPadding: 6
            bottomPadding: 2
            spacing: 4
            ToolButton {
                objectName: "menuBack"
                ReturnKey.clicks: true
                implicitWidth: 36
                implicitHeight: 36
                contentItem: Icon { name: "arrow_back"; size: 18 }
                onClicked: list.closeSub(visualFocus)
                Keys.onPressed: event => {
                    if (event.key === Qt.Key_Left || event.key === Qt.Key_Escape)
                        list.closeSub(true)
                    else if (list.isStep(event.key))
                        list.step(event.key, -1)
                    else
                        return
                    event.accepted = true
                }
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: list.subTitle
                font.pixelSize: Theme.bodyMedium
                color: Theme.alpha(Theme.onSurfaceVariant, 204)
            }
        }
        Repeater {
            model: list.subItems
            delegate: Entry {
                width: second.width
                last: index === list.subItems.length - 1
                onChosen: (entry, marked) => list.chosen(entry)
            }
        }
    }

    // A row and, below all but the last, a divider.
    component Entry: Item {
        id: entryColumn
        required property var modelData
        required property int index
        property bool firstRow: false
        property bool last: false
        readonly property alias row: entryRow
        readonly property bool inSecond: parent === second
        signal chosen(var entry, bool marked)
        implicitWidth: entryRow.implicitWidth
        implicitHeight: entryRow.implicitHeight + (last ? 0 : 1)
        PopupMenuRow {
            id: entryRow
            width: parent.width
            entry: entryColumn.modelData
            minWidth: list.minWidth
            iconGap: list.iconGap
            fontSize: list.fontSize
            fixedHeight: list.rowHeight
            topRadius: entryColumn.firstRow ? list.radius : 0
            bottomRadius: entryColumn.last ? list.radius : 0
            onClicked: entryColumn.chosen(entryColumn.modelData, visualFocus)
            Keys.onPressed: event => {
                const plain = !(event.modifiers & (Qt.ControlModifier | Qt.AltModifier))
                if (plain && list.isStep(event.key)) {
                    list.step(event.key, entryColumn.index)
                } else if (plain && event.key === Qt.Key_Right && !entryColumn.inSecond
                           && (entryColumn.modelData.subItems || []).length > 0) {
                    list.openSub(entryColumn.modelData, entryColumn.index, true)
                } else if (entryColumn.inSecond && (event.key === Qt.Key_Left || event.key === Qt.Key_Escape)) {
                    // Back to the first level, not out of the menu.
                    list.closeSub(true)
                } else {
                    return
                }
                event.accepted = true
            }
        }
        Rectangle {
            visible: !entryColumn.last
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Theme.outlineVariant
        }
    }
}
