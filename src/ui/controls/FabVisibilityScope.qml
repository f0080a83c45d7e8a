import QtQuick

// Hands the page frame's "show the floating button" to whatever is inside
// it; a FabVisibilityBuilder below reads the nearest one.
Item {
    property bool fabVisible: true
    readonly property bool isFabVisibilityScope: true
}
