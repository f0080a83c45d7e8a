import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Quorvel.Controls
import Quorvel.Pages.Groups

// The group's icon: the address field with a preview of a web address, and
// the icons used before whose address contains the typed text; a tap on
// one takes it. The header's back arrow and Enter take the typed text;
// every other way back (Escape, the back key) leaves the icon unchanged.
SheetScaffold {
    id: view
    objectName: "iconEditView"
    // Of the window's height, at most, in a bottom sheet.
    readonly property real heightFraction: 0.5
    property var editor
    property string initialText: ""
    title: qsTrId("icon")
    leadingAction: () => view.finish(search.text)
    onBack: () => view.editor.popPage()

    function finish(text) {
        if (view.editor) {
            view.editor.model.setText("icon", text)
            view.editor.stack.pop()
        }
    }

    IconSearchModel {
        id: search
        text: view.initialText
        // The preview follows the search: the old image hides, and a web
        // address starts loading once the typing has stopped.
        onSearched: {
            view.previewShown = false
            view.pendingSrc = search.previewable ? search.text : ""
            if (view.progress === 0)
                view.takePending()
        }
    }

    // The preview's opening, 0 (no space) to 1 (image at full size).
    property real progress: previewShown ? 1 : 0
    property bool previewShown: false
    property string previewSrc: ""
    property string pendingSrc: ""
    readonly property var look: search.previewLook(progress)
    Behavior on progress {
        NumberAnimation { duration: 600 }
    }
    // Hidden: the old file goes, and the next address loads.
    onProgressChanged: if (progress === 0) takePending()
    function takePending() {
        previewSrc = pendingSrc
        showWhenReady()
    }
    function showWhenReady() {
        if (previewIcon.ready && previewSrc !== "" && previewSrc === pendingSrc)
            previewShown = true
    }
    Connections {
        target: previewIcon
        function onReadyChanged() { view.showWhenReady() }
    }

    Flickable {
        anchors.fill: parent
        implicitHeight: content.implicitHeight
        contentHeight: content.implicitHeight + 20
        clip: true
        ScrollBar.vertical: ScrollBarWrapper {}

        Column {
            id: content
            x: 16
            width: parent.width - 32
            spacing: 0
            Item { width: 1; height: 16 }
            Row {
                id: fieldRow
                width: parent.width
                height: Theme.bodyLargeHeight + 28
                spacing: view.look.gap
                // Takes no space until an image has loaded.
                Item {
                    width: height * view.look.gap / 12
                    height: parent.height
                    CommonCard {
                        objectName: "iconPreview"
                        anchors.centerIn: parent
                        type: "filled"
                        radius: 20
                        width: parent.height
                        height: parent.height
                        opacity: view.look.opacity
                        scale: view.look.scale
                        visible: view.progress > 0
                        TargetIcon {
                            id: previewIcon
                            x: 8
                            y: 8
                            width: parent.width - 16
                            height: parent.height - 16
                            src: view.previewSrc
                        }
                    }
                }
                CommonCard {
                    type: "filled"
                    width: parent.width - x
                    height: parent.height
                    // A borderless field whose label rests inside while the
                    // field is empty and not focused, and otherwise stays
                    // above the text, smaller, so a filled field still says
                    // what it holds.
                    TextField {
                        id: iconField
                        objectName: "iconField"
                        readonly property bool floating: activeFocus || length > 0 || preeditText.length > 0
                        anchors.fill: parent
                        anchors.leftMargin: 20
                        anchors.rightMargin: 20
                        background: null
                        topPadding: floating ? iconLabel.floatedY + iconLabel.height : 0
                        bottomPadding: 0
                        verticalAlignment: TextInput.AlignVCenter
                        maximumLength: 2048
                        inputMethodHints: Qt.ImhUrlCharactersOnly
                        text: search.text
                        onTextEdited: search.text = text
                        onAccepted: view.finish(text)
                    }
                    Text {
                        id: iconLabel
                        objectName: "iconFieldLabel"
                        // Floated: at the small body size, 4 below the card's top.
                        readonly property real floatedY: 4
                        x: iconField.x
                        y: iconField.floating ? floatedY : (parent.height - height) / 2
                        width: iconField.width
                        elide: Text.ElideRight
                        text: qsTrId("iconUrl")
                        color: iconField.activeFocus ? Theme.primary : Theme.onSurfaceVariant
                        font.pixelSize: iconField.floating ? Theme.bodySmall : Theme.bodyLarge
                        Behavior on y { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
                    }
                }
            }
            // Under the field, 24 below it, at the height of its drawing and
            // text: a fixed box shorter than those let the drawing rise over
            // the field.
            Item { visible: emptyRecords.visible; width: 1; height: 24 }
            NullStatus {
                id: emptyRecords
                objectName: "iconRecordsEmpty"
                kind: "data"
                visible: search.records.count === 0
                width: parent.width
                height: implicitHeight
                label: qsTrId("noRecords")
            }
            // The icons used before, as one grouped list under its title.
            ListSection {
                objectName: "iconRecordList"
                width: parent.width
                title: qsTrId("iconRecords")
                Repeater {
                    model: search.records
                    delegate: CardListTile {
                        id: record
                        required property string url
                        objectName: "iconRecord"
                        tileTitle: url
                        rowAction: () => view.finish(record.url)
                        leading: TargetIcon {
                            objectName: "iconRecordIcon"
                            width: 28
                            height: 28
                            implicitWidth: 28
                            implicitHeight: 28
                            src: record.url
                        }
                    }
                }
            }
            Item { width: 1; height: 20 }
        }
    }
}
