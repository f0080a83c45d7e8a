import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls

// The shared dialog frame: a title, the content scrolled inside a box as
// wide as the window less 40 (at most 300) and at most min(height - 40,
// 500) high, and a row of actions. The whole frame stays 20 inside the
// window: in a low window the content gets what the title and the actions
// leave (`contentRoom`) and scrolls there. Every dialog answers once
// through `answered`: its result, or undefined when it was dismissed.
Dialog {
    id: dialog
    signal answered(var result)
    default property alias content: body.data
    property alias actions: actionRow.data
    // The gap between the content's items.
    property alias contentSpacing: body.spacing
    property bool done: false
    // False: only the dialog's own buttons answer it.
    property bool dismissible: true
    // Whether a press outside dismisses it (Escape follows `dismissible`).
    property bool barrierDismissible: dismissible
    readonly property size box: Frame.dialogContentBox(Overlay.overlay ? Overlay.overlay.width : 0,
                                                       Overlay.overlay ? Overlay.overlay.height : 0)
    readonly property real contentRoom: {
        const window = Overlay.overlay ? Overlay.overlay.height : 0
        // As the dialog adds its parts up (Material's Dialog.qml).
        const frame = topPadding + bottomPadding + (implicitHeaderHeight > 0 ? implicitHeaderHeight + spacing : 0)
                      + (implicitFooterHeight > 0 ? implicitFooterHeight + spacing : 0)
        return Math.max(0, Math.min(box.height, window - 40 - frame))
    }

    function answer(result) {
        if (done)
            return
        done = true
        answered(result)
        close()
    }

    // Scrolls the content so that `item`, inside it, shows whole (its top,
    // should it be taller than the box).
    function reveal(item) {
        const view = dialog.contentItem
        const top = item.mapToItem(view.contentItem, 0, 0).y
        if (top < view.contentY)
            view.contentY = top
        else if (top + item.height > view.contentY + view.height)
            view.contentY = Math.max(0, Math.min(top, top + item.height - view.height,
                                                 view.contentHeight - view.height))
    }

    // Escape or a press outside: the guards inside are asked first (`dismiss`).
    function dismiss() {
        if (dismissible && opened && Frame.mayPop(contentItem))
            answer(undefined)
    }
    readonly property OutsidePressWatch outsidePress: OutsidePressWatch {
        popup: dialog
        onPressed: if (dialog.barrierDismissible) dialog.dismiss()
    }

    modal: true
    dim: true
    closePolicy: Popup.NoAutoClose
    anchors.centerIn: Overlay.overlay
    // Popups open in the window's overlay, outside the shell's theme.
    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.foreground: Theme.onSurface
    Material.primary: Theme.primary
    Material.accent: Theme.primary
    Material.background: Theme.surfaceContainerHigh
    background: Rectangle {
        color: Theme.surfaceContainerHigh
        radius: 28
    }
    onClosed: if (!done) { done = true; answered(undefined) }
    // The button that asked has the keyboard again once the dialog goes.
    FocusReturn.enabled: true
    // Tab goes down the dialog as it is laid out: the title's items, the
    // content, then the actions.
    Component.onCompleted: Frame.tabInLayoutOrder(dialog.header, dialog.contentItem, dialog.footer)

    Overlay.modal: SheetBarrier {
        id: cover
        popup: dialog
        // While the dialog closes the dim fades with it, as strong as the
        // dialog shows; the blurred page stays whole under it until it is
        // gone. A blur fading with the dialog let the sharp page show
        // through from the first closing frame, its text through the
        // dialog's half-transparent text. As it enters, the dim fades in
        // with the dialog over the page blurred whole from the first frame
        // (a blur fading in with it showed the sharp page's text through
        // the dialog's).
        scrim: Theme.alpha(Theme.scrim, Math.round(97 * dialog.opacity))
        // Never quite 0: a barrier at strength 0 hides its picture, and one
        // retaken while hidden (the side sheet that opened with the dialog
        // closing under it) was never shown.
        // A dialog closed before it had fully entered over a cover not yet
        // captured (the veil after the wait ran out) takes the veil down with
        // it: held whole, the flat veil stood over the page it had just left
        // alone.
        strength: captured || (popupClosing && dialog.entered) ? 1 : Math.max(dialog.opacity, 0.001)
        Component.onCompleted: dialog.coverItem = cover
        holdsWhileClosing: true
    }
    // The dialog enters once its cover is ready (`SheetBarrier.ready`):
    // until then neither is drawn and the page stays as it is, rather than
    // going flat under a veil and then coming back blurred.
    property Item coverItem: null
    readonly property bool coverReady: coverItem !== null && coverItem.ready
    // Shown whole since it opened: until then a press beside it is not
    // taken as meant for it (`OutsidePressWatch`), as the second press of a
    // double click on what opened it, landing on a page that still looks
    // untouched, would dismiss it unseen.
    property bool entered: false
    onOpacityChanged: if (opened && opacity >= 1) entered = true
    onAboutToShow: {
        entered = false
        openedAt = Date.now()
    }
    onCoverReadyChanged: enterWhenReady()
    onOpened: {
        if (opacity >= 1)
            entered = true
        enterWhenReady()
    }
    onAboutToHide: {
        entrance.stop()
        exitDuration = Math.round(75 * opacity)
    }
    // True: until it is shown whole, and until the platform's double-click
    // interval has passed since it was opened, the dialog takes no press
    // either. The second press of a double click on what opened it landed
    // on whatever button of the dialog lay there (the sign-in dialog's
    // "Import recovery file", which opened the file picker): while it was
    // still coming in, and as well once it had come in, 150 ms after the
    // click, when the second press came later than that. Decided at each
    // press (a timer would follow the window's frames, which an idle window
    // does not draw).
    property bool takesNoPressUntilEntered: false
    property real openedAt: 0
    function takesPressesYet() {
        return entered && Date.now() - openedAt >= Qt.styleHints.mouseDoubleClickInterval
    }
    readonly property MouseArea pressGuard: MouseArea {
        objectName: "dialogPressGuard"
        parent: dialog.background ? dialog.background.parent : null
        anchors.fill: parent
        z: 1000
        enabled: dialog.takesNoPressUntilEntered
        acceptedButtons: Qt.AllButtons
        onPressed: mouse => mouse.accepted = !dialog.takesPressesYet()
        onWheel: wheel => wheel.accepted = !dialog.takesPressesYet()
    }
    function enterWhenReady() {
        if (coverReady && opened && !entrance.running && opacity < 1)
            entrance.start()
    }
    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: dialog.coverReady ? 1 : 0; duration: dialog.coverReady ? 150 : 0 }
    }
    readonly property NumberAnimation entrance: NumberAnimation {
        target: dialog
        property: "opacity"
        to: 1
        duration: 150
    }
    // Out from wherever it got to: a dialog closed while it waited or came
    // in, faded out from full, showed for those frames what it had not yet
    // shown at all.
    property int exitDuration: 75
    exit: Transition { NumberAnimation { property: "opacity"; to: 0; duration: dialog.exitDuration } }

    // The wheel over the title scrolls the content, whatever header the
    // dialog has (one of its own, as the ports dialog's with its toggle,
    // too): placed under the header's items. Not from the background: the
    // popup's own item lies above it and takes every wheel event that
    // reaches it.
    readonly property Item headerWheel: HeaderWheel {
        parent: dialog.header
        anchors.fill: parent
        z: -1
        within: dialog.contentItem
    }

    // The title wraps onto further lines at the dialog's width and never
    // widens it: a label whose width follows the dialog would feed its
    // natural width back into the dialog's implicit width, so the frame
    // reports none. A long title (a Russian one in a 300 px box) is read
    // whole rather than cut.
    header: Item {
        visible: dialog.title.length > 0
        implicitHeight: titleLabel.implicitHeight
        Label {
            id: titleLabel
            objectName: "dialogTitle"
            width: parent.width
            text: dialog.title
            color: Theme.onSurface
            font.pixelSize: Theme.headlineSmall
            wrapMode: Text.Wrap
            leftPadding: 24
            rightPadding: 24
            topPadding: 24
            bottomPadding: 8
        }
    }

    contentItem: Flickable {
        id: scroller
        implicitWidth: dialog.box.width
        implicitHeight: Math.min(body.implicitHeight, dialog.contentRoom)
        contentHeight: body.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        // The content is taller than its box (not before the box has a
        // height: the frame's first layout starts from none).
        readonly property bool overflows: height > 0 && contentHeight > height + 0.5
        // The content's room follows a turn later: its width sets its
        // height, which sets whether it overflows.
        property bool barRoom: false
        onOverflowsChanged: scrollerRoomLater.restart()
        Timer {
            id: scrollerRoomLater
            interval: 0
            onTriggered: scroller.barRoom = scroller.overflows
        }
        // Shown whenever the content is taller than its box, so what lies
        // below the fold is known to be there; never otherwise. Not left to
        // the style's "as needed" either: after a moment of need (the
        // frame's first layout) that keeps the bar drawn for seconds.
        ScrollBar.vertical: ScrollBar {
            id: bar
            objectName: "dialogScrollBar"
            policy: scroller.overflows ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }
        // Its own bar is not the shared one: the keys are taken here.
        ScrollKeys { view: scroller }
        // Wherever the keyboard goes inside the content (Tab, a field's
        // Return, a dialog's own focus moves), what has it is scrolled into
        // view: Tab reached the sign-in dialog's buttons below the fold.
        Connections {
            target: scroller.Window.window
            function onActiveFocusItemChanged() {
                // Also while the dialog is being taken apart (its focus
                // leaving with it), when its ids are already gone.
                if (!scroller || !body)
                    return
                const focused = scroller.Window.activeFocusItem
                for (let item = focused; item; item = item.parent) {
                    if (item === body) {
                        dialog.reveal(focused)
                        return
                    }
                }
            }
        }
        ColumnLayout {
            id: body
            // Beside the bar while it is shown, never under it. Narrower
            // content is no shorter, so the bar, once needed, stays.
            width: parent.width - (scroller.barRoom ? bar.width : 0)
            spacing: 8
        }
    }

    footer: Item {
        // The wheel over the actions does the same.
        HeaderWheel { anchors.fill: parent; within: dialog.contentItem }
        Shortcut {
            // Only while shown: a closed dialog waiting to be destroyed must
            // not make the key ambiguous for the popup that has it.
            enabled: dialog.opened
            sequences: [StandardKey.Cancel, StandardKey.Back]
            onActivated: dialog.dismiss()
        }
        // A dialog without actions (the options dialog) ends with its content.
        implicitHeight: actionRow.implicitHeight > 0 ? actionRow.implicitHeight + 24 : 0
        implicitWidth: actionRow.implicitWidth > 0 ? actionRow.implicitWidth + dialog.leftPadding + dialog.rightPadding : 0
        RowLayout {
            id: actionRow
            objectName: "dialogActions"
            // The last button ends where the content ends: a filled one
            // reached past the field above it.
            anchors.right: parent.right
            anchors.rightMargin: dialog.rightPadding
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
        }
    }
}
