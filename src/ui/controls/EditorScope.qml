import QtQuick
import Quorvel.Controls

// Carries the profile an editor works on to every view below it: the
// override page's mode content and the group editor's pages find it with
// `Frame.nearestScope(item, "editor")` instead of each taking the id.
Item {
    id: scope
    readonly property string scopeKind: "editor"
    property string profileId: ""
}
