import QtQuick
import Quorvel.Controls

// What content shown as a sheet finds around it (`Frame.nearestScope(item,
// "sheet")`): the kind of sheet it is shown in and how to close it with a
// result. The presenter fills in `closeHandler`.
Item {
    id: scope
    readonly property string scopeKind: "sheet"
    property int sheetType: Frame.Page
    // Shown in a side sheet: its first content, or a page pushed inside it.
    // Every bar there is alike (a title on the close button's line).
    property bool inSideSheet: false
    // Whether the sheet can be left by a back button (pages pushed over another).
    property bool canClose: true
    property var closeHandler: null
    // The popup's blurred backdrop is on the screen: content with costly
    // work of its own to show (a long text) waits for it, so that the two
    // do not fall into one frame. Always so for a page in a stack.
    property bool backdropSettled: true
    property Component content: null
    property var contentProperties: ({})
    readonly property Item contentItem: loader.item

    function close(result) {
        if (closeHandler)
            closeHandler(result)
    }

    implicitWidth: loader.implicitWidth
    implicitHeight: loader.implicitHeight

    Loader {
        id: loader
        anchors.fill: parent
        sourceComponent: scope.content
        onLoaded: {
            for (const name in scope.contentProperties)
                item[name] = scope.contentProperties[name]
        }
    }
}
