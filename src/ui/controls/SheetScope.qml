import QtQuick
import Quorvel.Controls

// What content shown as a sheet finds around it (`Frame.nearestScope(item,
// "sheet")`): the kind of sheet it is shown in and how to close it with a
// result. The presenter fills in `closeHandler`.
Item {
    id: scope
    readonly property string scopeKind: "sheet"
    property int sheetType: Frame.Page
    // Whether the sheet can be left by a back button (pages pushed over another).
    property bool canClose: true
    property var closeHandler: null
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
