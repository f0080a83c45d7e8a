import QtQuick
import Quorvel.Controls

// A titled section whose rows sit together in one filled card (settings
// pages group related switches this way). Like ListSection, a section
// without rows shows nothing, not even its title.
Column {
    id: sectionCard
    property string title
    default property alias rows: section.rows
    readonly property int rowCount: section.rowCount

    visible: rowCount > 0
    height: visible ? implicitHeight : 0

    ListHeader {
        visible: sectionCard.title !== ""
        width: parent.width
        title: sectionCard.title
    }
    CommonCard {
        objectName: "sectionCardBody"
        width: parent.width
        type: "filled"
        radius: 18
        clip: true
        // No tap of its own, but its rows stay enabled.
        enabled: true
        ListSection {
            id: section
            width: parent.width
        }
    }
}
