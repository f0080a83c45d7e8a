import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls

// The frame of content shown as a sheet, laid out by the kind of sheet it
// is in: a page frame with a back button on a page, a drag handle and a
// 48-high bar in a bottom sheet, a close button, title and actions in a
// side sheet.
Item {
    id: frame
    objectName: "sheetScaffold"
    property string title: ""
    // In place of the title text, when given.
    property Component titleItem: null
    default property alias body: bodyArea.data
    property list<Item> actions
    // The caller's own back action; none: the sheet closes.
    property var onBack: null
    // What the side sheet's close button does; none: the back action.
    property var closeAction: null
    // What the header's back arrow does where it differs from every other
    // way back (a page that takes its field's text only from the arrow);
    // none: the back action.
    property var leadingAction: null
    readonly property Item sheet: Frame.nearestScope(frame.parent, "sheet")
    readonly property int sheetType: sheet ? sheet.sheetType : Frame.Page

    function back() {
        if (onBack)
            onBack()
        else if (sheet && Frame.mayPop(frame))
            sheet.close(undefined)
    }

    // Every other way out (Escape, a press outside, a swipe, the window's
    // back, a pop of the stack) asks the caller's back action as well: it
    // closes the sheet itself once its questions are answered.
    PopGuard {
        objectName: "sheetBackGuard"
        active: typeof frame.onBack === "function"
        handler: function () { frame.onBack(); return false }
    }

    // The body's scroller, whose offset decides the bottom sheet's header
    // blur: by default the first Flickable inside the body once it is
    // complete; content that swaps its scrollers (a stack) names the one
    // shown.
    property Item scroller: null
    function findScroller(item) {
        if (!item)
            return null
        if (item.contentY !== undefined && item.flickableDirection !== undefined)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = findScroller(item.children[i])
            if (found)
                return found
        }
        return null
    }
    Component.onCompleted: {
        if (!scroller)
            scroller = findScroller(bodyArea)
    }
    // More than 6 pixels scrolled in a bottom sheet: the header is frosted.
    readonly property bool headerBlurred: sheetType === Frame.BottomSheet && scroller !== null
                                          && scroller.contentY - scroller.originY > 6

    implicitWidth: 360
    implicitHeight: header.implicitHeight + bodyArea.implicitHeight + 12

    // Room at the bar's end for the "PRE" ribbon while the bar reaches the
    // window's top-right corner, measured again after every frame's
    // animations while there is a ribbon (CommonScaffold's reason).
    property real bannerInset: 0
    function measureBannerInset() {
        const inset = visible ? ShellConstants.bannerInsetAt(frame, width, Window.width) : 0
        if (inset !== bannerInset)
            bannerInset = inset
    }
    onVisibleChanged: measureBannerInset()
    onWidthChanged: measureBannerInset()
    Connections {
        target: ShellConstants.bannerInset > 0 ? frame.Window.window : null
        function onAfterAnimating() { frame.measureBannerInset() }
    }

    // The frosted header: the content scrolled out above the body, blurred
    // (`sheetBlurFilter`, sigma 5) under the surface at 60 %. Only the
    // header's strip of the content is captured and blurred, and only while
    // the body is scrolled: nothing of the window behind is taken.
    Loader {
        objectName: "sheetHeaderBlur"
        active: frame.headerBlurred
        x: header.x
        y: header.y
        width: header.width
        height: header.height
        sourceComponent: Item {
            Item {
                id: frost
                anchors.fill: parent
                visible: false
                layer.enabled: true
                ShaderEffectSource {
                    id: strip
                    anchors.fill: parent
                    visible: false
                    sourceItem: frame.scroller ? frame.scroller.contentItem : null
                    sourceRect: frame.scroller ? Qt.rect(frame.scroller.contentX, frame.scroller.contentY - height,
                                                         width, height)
                                               : Qt.rect(0, 0, 0, 0)
                }
                Blur {
                    anchors.fill: parent
                    source: strip
                }
                Rectangle {
                    anchors.fill: parent
                    color: Theme.alpha(Theme.surface, 153)
                }
            }
            // The sheet's top corners are round (28).
            Item {
                id: roundTop
                anchors.fill: parent
                visible: false
                layer.enabled: true
                Rectangle {
                    width: parent.width
                    height: parent.height + radius
                    radius: 28
                }
            }
            AlphaMask {
                anchors.fill: parent
                source: frost
                maskSource: roundTop
            }
        }
    }

    // The wheel over the bar scrolls the body's list; under the bar's own
    // items, beside its layout.
    HeaderWheel {
        x: header.x
        y: header.y
        width: header.width
        height: header.height
        view: frame.scroller
        within: bodyArea
    }

    readonly property real bodyTop: frame.sheetType === Frame.BottomSheet ? 6 : 0

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ColumnLayout {
            id: header
            Layout.fillWidth: true
            spacing: 0

            // The bottom sheet's drag handle.
            Rectangle {
                visible: frame.sheetType === Frame.BottomSheet
                Layout.topMargin: 6
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 28
                implicitHeight: 4
                radius: 2
                color: Theme.onSurfaceVariant
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.preferredHeight: frame.sheetType === Frame.BottomSheet ? 48 : 56
                // The leading button at the bar's edge and the title after
                // it where a page bar has them (CommonScaffold); the bottom
                // sheet's title, without one, 16 in.
                Layout.leftMargin: frame.sheetType === Frame.BottomSheet ? 4 : 0
                // Room at the end for the "PRE" ribbon while the bar reaches
                // the window's top-right corner.
                Layout.rightMargin: 4 + frame.bannerInset
                spacing: 4

                ToolButton {
                    objectName: "sheetLeading"
                    ReturnKey.clicks: true
                    visible: frame.sheetType !== Frame.BottomSheet && (frame.sheetType === Frame.SideSheet
                                                                        || !frame.sheet || frame.sheet.canClose)
                    contentItem: Icon {
                        name: frame.sheetType === Frame.SideSheet ? "close" : "arrow_back"
                        color: Theme.onSurface
                    }
                    onClicked: frame.sheetType === Frame.SideSheet && frame.closeAction ? frame.closeAction()
                             : frame.leadingAction ? frame.leadingAction() : frame.back()
                }
                BarTitle {
                    objectName: "sheetTitle"
                    visible: frame.titleItem === null
                    text: frame.title
                    // A page's and a side sheet's bar title as every page
                    // bar's; the bottom sheet's lower bar a size smaller.
                    size: frame.sheetType === Frame.BottomSheet ? Theme.titleMedium : Theme.titleLarge
                    wrappedSize: frame.sheetType === Frame.BottomSheet ? Theme.titleSmall : Theme.titleMedium
                    // In a side sheet (a page pushed inside one too) the
                    // title keeps the page bar's size on the leading
                    // button's line, as every side sheet's does.
                    mayWrap: !(frame.sheet && frame.sheet.inSideSheet)
                    leftPadding: frame.sheetType === Frame.BottomSheet ? 12 : 0
                    // Clear of the first action.
                    rightPadding: frame.actions.length > 0 ? 8 : 0
                    Layout.fillWidth: true
                }
                // An item of the page's own in the title's place (the code
                // editor's editable title).
                Loader {
                    active: frame.titleItem !== null
                    visible: active
                    sourceComponent: frame.titleItem
                    Layout.fillWidth: true
                }
                Repeater {
                    model: frame.actions
                    delegate: Item {
                        required property Item modelData
                        implicitWidth: modelData.implicitWidth
                        implicitHeight: modelData.implicitHeight
                        // A side sheet's header holds its buttons in their
                        // dense form.
                        Component.onCompleted: {
                            modelData.parent = this
                            if (modelData.compact === false)
                                modelData.compact = Qt.binding(() => frame.sheetType === Frame.SideSheet)
                        }
                    }
                }
            }
        }

        Item {
            id: bodyArea
            Layout.topMargin: bodyTop
            Layout.fillWidth: true
            Layout.fillHeight: true
            // From the content's implicit heights, not its geometry: a
            // Flickable that fills the body would otherwise size itself (a
            // bottom sheet sized from it stayed a strip). A Flickable with
            // no height of its own asks for what it scrolls.
            implicitHeight: {
                let h = 0
                for (let i = 0; i < children.length; ++i) {
                    const child = children[i]
                    h = Math.max(h, child.implicitHeight > 0 ? child.implicitHeight
                                  : child instanceof Flickable ? child.contentHeight : child.height)
                }
                return h
            }
        }
    }
}
