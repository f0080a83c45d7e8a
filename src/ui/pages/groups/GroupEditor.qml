import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Quorvel.Controls
import Quorvel.Pages.Groups

// The group editor sheet over the whole window: the form and the pages it
// opens share one stack inside the sheet's surface (400 wide at the side of
// a wide window, rising from the bottom of a compact one). Back closes the
// page above the form, else runs the exit check; a tap outside the surface
// asks first when a page above the form is shown. Every way out (Escape,
// back, a tap outside, the window's close) goes through the guard below,
// so a changed form asks before its edits go. The sheet closes only when
// the editor says so (saved, deleted, left).
Popup {
    id: editor
    objectName: "groupEditor"
    property string profileId: ""
    // "": a new group.
    property string groupId: ""
    readonly property alias model: vm
    readonly property alias stack: stack
    readonly property bool compact: ControlMath.windowLayout(parent ? parent.width : 1000) === "compact"

    parent: Overlay.overlay
    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.foreground: Theme.onSurface
    Material.primary: Theme.primary
    Material.accent: Theme.primary
    modal: true
    dim: true
    closePolicy: Popup.NoAutoClose
    padding: 0
    x: 0
    y: 0
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    background: null
    Overlay.modal: SheetBarrier { popup: editor; scrim: Theme.alpha(Theme.scrim, 120) }

    GroupEditorModel {
        id: vm
        profileId: editor.profileId
        groupId: editor.groupId
        onCloseRequested: pageScope.close(true)
    }

    // Back: the page above the form goes, otherwise the exit check.
    function back() {
        if (stack.depth > 1) {
            if (Frame.mayPop(stack.currentItem))
                popPage()
        } else {
            requestClose()
        }
    }
    // The user's close of the whole sheet: the exit check answers, and
    // closes the sheet itself once its questions are answered.
    function requestClose() {
        if (opened && Frame.mayPop(exitGuard))
            pageScope.close(true)
    }
    function popPage() {
        vm.applyPending()
        stack.pop()
    }
    function push(url, properties) {
        return stack.push(Qt.resolvedUrl(url), Object.assign({ "editor": editor }, properties || {}))
    }

    onOpened: Qt.callLater(vm.takeSnapshot)
    onClosed: editor.destroy()

    contentItem: Item {
        // The tap detector behind the surface.
        MouseArea {
            objectName: "outsideTap"
            anchors.fill: parent
            onClicked: editor.requestClose()
        }
        Shortcut {
            enabled: editor.opened
            sequences: [StandardKey.Cancel, StandardKey.Back]
            onActivated: editor.back()
        }

        Rectangle {
            id: surface
            objectName: "editorSurface"
            color: Theme.surfaceContainerLow
            radius: editor.compact ? 28 : 0
            width: editor.compact ? parent.width : Math.min(400, parent.width)
            // Rising from the bottom, as high as the page on top needs,
            // up to that page's share of the window.
            height: editor.compact ? Math.min(parent.height * (stack.currentItem ? stack.currentItem.heightFraction : 0.65),
                                              (stack.currentItem ? stack.currentItem.implicitHeight : 0) + 8)
                                   : parent.height
            x: parent.width - width
            y: parent.height - height
            // Taps on the surface stay on it.
            MouseArea { anchors.fill: parent }
            // Only the top corners of a bottom sheet are round.
            Rectangle {
                visible: editor.compact
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: surface.radius
                color: surface.color
            }

            // The pages below find the profile and close the whole sheet
            // (not only the page on top) through these scopes.
            EditorScope {
                anchors.fill: parent
                profileId: editor.profileId
                PageScope {
                    id: pageScope
                    objectName: "editorPageScope"
                    anchors.fill: parent
                    closeHandler: result => editor.close()

                    StackView {
                        id: stack
                        anchors.fill: parent
                        anchors.topMargin: editor.compact ? 8 : 0
                        clip: true
                        initialItem: GroupForm { editor: editor }
                    }
                }
            }
        }

        // The exit check for every way out of the whole sheet: unchanged
        // closes at once, a changed form asks; leaving from a page above the
        // form asks first. Last of the content, so that a close asked of the
        // whole content (the window's) meets it before the pages' own backs,
        // which would only pop the page on top.
        PopGuard {
            id: exitGuard
            objectName: "groupEditorGuard"
            handler: function () { vm.requestExit(stack.depth > 1); return false }
        }
    }
}
