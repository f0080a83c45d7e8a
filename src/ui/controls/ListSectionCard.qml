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

    // Emptied like ListSection: by showing nothing, never by hiding itself.
    ListHeader {
        visible: sectionCard.title !== "" && sectionCard.rowCount > 0
        width: parent.width
        title: sectionCard.title
    }
    CommonCard {
        objectName: "sectionCardBody"
        width: parent.width
        // Not `visible`: its rows are counted only while they can be seen.
        opacity: sectionCard.rowCount > 0 ? 1 : 0
        height: sectionCard.rowCount > 0 ? implicitHeight : 0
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
