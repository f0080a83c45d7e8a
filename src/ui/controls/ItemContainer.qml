import QtQuick
import QtQuick.Controls
import Quorvel.Controls

// The selectable row of editor lists: a check box at its end, checked while
// the row is selected. A tap selects (emits `selectToggled`) while the list
// is in selection mode (`selecting`) and emits `tapped` otherwise.
CardListTile {
    id: item
    property bool selected: false
    property bool selecting: false
    signal selectToggled()
    signal tapped()

    rowRightPadding: 8
    rowAction: () => selecting ? selectToggled() : tapped()
    trailing: CheckBox {
        checked: item.selected
        onClicked: {
            checked = Qt.binding(() => item.selected)
            item.selectToggled()
        }
    }
}
