import QtQuick
import Quorvel.Controls

// The shell's page scope: content inside it finds it with
// `Frame.nearestScope(item, "page")` and closes the page through it with a
// result (the editor that owns the route decides what closing means).
Item {
    id: scope
    readonly property string scopeKind: "page"
    // result -> nothing; none: closing does nothing.
    property var closeHandler: null

    function close(result) {
        if (closeHandler)
            closeHandler(result)
    }
}
