import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Quorvel.Controls
import Quorvel.Pages.Groups

// The group's icon: the address field with a preview of a web address, and
// the icons used before whose address contains the typed text; a tap on
// one takes it. The header's back takes the typed text; leaving otherwise
// changes nothing.
SheetScaffold {
    id: view
    objectName: "iconEditView"
    property var editor
    property string initialText: ""
    title: qsTrId("icon")
    onBack: () => view.finish(search.text)

    function finish(text) {
        if (view.editor) {
            view.editor.model.setText("icon", text)
            view.editor.stack.pop()
        }
    }

    IconSearchModel { id: search; text: view.initialText }

    Flickable {
        anchors.fill: parent
        implicitHeight: content.implicitHeight
        contentHeight: content.implicitHeight + 20
        clip: true

        Column {
            id: content
            x: 16
            width: parent.width - 32
            spacing: 0
            Item { width: 1; height: 16 }
            Row {
                width: parent.width
                height: Theme.bodyLargeHeight + 28
                spacing: search.previewable ? 12 : 0
                CommonCard {
                    objectName: "iconPreview"
                    visible: search.previewable
                    type: "filled"
                    radius: 20
                    width: visible ? height : 0
                    height: parent.height
                    TargetIcon {
                        x: 8
                        y: 8
                        width: parent.width - 16
                        height: parent.height - 16
                        src: search.previewable ? search.text : ""
                    }
                }
                CommonCard {
                    type: "filled"
                    width: parent.width - (search.previewable ? parent.height + 12 : 0)
                    height: parent.height
                    TextField {
                        objectName: "iconField"
                        anchors.fill: parent
                        anchors.leftMargin: 20
                        anchors.rightMargin: 20
                        background: null
                        placeholderText: qsTrId("iconUrl")
                        maximumLength: 2048
                        inputMethodHints: Qt.ImhUrlCharactersOnly
                        text: search.text
                        onTextEdited: search.text = text
                        onAccepted: view.finish(text)
                    }
                }
            }
            ListHeader {
                visible: search.records.count > 0
                width: parent.width
                title: qsTrId("iconRecords")
            }
            NullStatus {
                visible: search.records.count === 0
                width: parent.width
                height: 220
                label: qsTrId("noRecords")
            }
            Repeater {
                model: search.records
                delegate: Rectangle {
                    id: record
                    required property string url
                    required property int index
                    width: content.width
                    height: 56
                    color: tap.containsMouse ? Theme.alpha(Theme.onSurface, 12) : Theme.surfaceContainer
                    radius: 4
                    TargetIcon {
                        id: recordIcon
                        x: 16
                        anchors.verticalCenter: parent.verticalCenter
                        width: 28
                        height: 28
                        src: record.url
                    }
                    Label {
                        anchors.left: recordIcon.right
                        anchors.leftMargin: 12
                        anchors.right: parent.right
                        anchors.rightMargin: 16
                        anchors.verticalCenter: parent.verticalCenter
                        text: record.url
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        color: Theme.onSurface
                    }
                    MouseArea {
                        id: tap
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: view.finish(record.url)
                    }
                }
            }
            Item { width: 1; height: 20 }
        }
    }
}
