pragma Singleton
import QtQuick
import Quorvel.Controls

// Paddings and sizes many pages share. They are taken once, at the first
// use, and stay fixed for the life of the program (a later change of the
// text scale does not move laid-out sections).
QtObject {
    readonly property real titleBarHeight: 28
    property var sectionItemPadding: ({ left: 8, top: 8, right: 8, bottom: 8 })
    property var sectionHeaderPadding: ({ left: 8, top: 12, right: 4, bottom: 4 })

    Component.onCompleted: {
        const s = Theme.spacingScale
        sectionItemPadding = { left: 8 * s, top: 8 * s, right: 8 * s, bottom: 8 * s }
        sectionHeaderPadding = { left: 8 * s, top: 12 * s, right: 4 * s, bottom: 4 * s }
    }
}
