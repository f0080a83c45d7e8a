import QtQuick
import QtQuick.Controls
import Quorvel.Controls

// The rounded, clickable card most pages lay out their content on. Tappable
// while `tapAction` is set; without one it is a disabled button: it gives no
// feedback, takes no focus and shows the disabled colours. `type` is
// "plain" (outlined) or "filled"; `warning` is the error state; a selected
// card with a `selectWidget` shows it over the card.
AbstractButton {
    id: card
    property string type: "plain"
    property bool selected: false
    property bool warning: false
    property var tapAction: null
    property Component selectWidget: null
    property string title
    property string titleIcon
    // A title one line cannot hold takes a second line (see CommonCardHeader).
    property bool wrapTitle: false
    readonly property bool titleWraps: header.visible && header.wraps
    property real radius: 14
    property real topRadius: radius
    property real bottomRadius: radius
    property real contentPadding: 0
    property bool enterAnimated: false
    default property alias content: body.data
    // A card without a tap reacts to nothing itself and looks disabled, but
    // stays enabled: the switches, buttons and sliders laid on it must keep
    // working.
    readonly property bool tappable: tapAction !== null
    // A row of a grouped list is no button: it keeps its colours without a tap.
    property bool disabledLook: !tappable
    readonly property bool active: tappable && (hovered || visualFocus || down)
    readonly property var colors: ControlMath.cardColors(type, selected, warning, active, !disabledLook, Theme.dark)
    readonly property color foreground: colors.foreground
    readonly property color accent: colors.accent

    // Return and keypad Enter press it as Space does.
    ReturnKey.clicks: true
    hoverEnabled: tappable
    focusPolicy: tappable ? Qt.TabFocus : Qt.NoFocus
    padding: 0
    implicitWidth: Math.max(body.implicitWidth, header.visible ? header.implicitWidth : 0) + 2 * contentPadding
    implicitHeight: (header.visible ? header.implicitHeight : 0) + body.implicitHeight + 2 * contentPadding
    onClicked: if (tapAction) tapAction()

    // The content fills the body; the card takes its size from the content's
    // implicit size.
    function largest(items, key) {
        let size = 0
        for (let i = 0; i < items.length; ++i)
            size = Math.max(size, items[i][key])
        return size
    }

    background: RoundedBox {
        topRadius: card.topRadius
        bottomRadius: card.bottomRadius
        fillColor: card.colors.background
        borderColor: card.colors.border
        borderWidth: card.colors.borderWidth
        Rectangle {
            // The press and hover feedback of a button.
            anchors.fill: parent
            radius: Math.min(card.topRadius, card.bottomRadius)
            color: Theme.alpha(card.foreground, !card.tappable ? 0 : card.down ? 26 : card.hovered ? 15 : 0)
        }
        FocusRing {
            shown: card.tappable && card.visualFocus
            inside: true
            topRadius: card.topRadius
            bottomRadius: card.bottomRadius
        }
    }

    contentItem: Item {
        Column {
            id: column
            x: card.contentPadding
            y: card.contentPadding
            width: parent.width - 2 * card.contentPadding
            CommonCardHeader {
                id: header
                visible: card.title !== ""
                width: parent.width
                title: card.title
                icon: card.titleIcon
                wrapTitle: card.wrapTitle
                bottomPadding: 0
            }
            Item {
                id: body
                width: parent.width
                implicitWidth: card.largest(children, "implicitWidth")
                implicitHeight: card.largest(children, "implicitHeight")
                height: Math.max(implicitHeight, card.height - 2 * card.contentPadding
                                 - (header.visible ? header.height : 0))
            }
        }
        Loader {
            anchors.fill: parent
            active: card.selected && card.selectWidget !== null
            sourceComponent: card.selectWidget
        }
    }

    scale: enterAnimated ? enterScale : 1
    property real enterScale: 0.7
    Component.onCompleted: if (enterAnimated) enterScale = 1
    Behavior on enterScale { NumberAnimation { duration: 250; easing.type: Easing.OutCubic } }
}
