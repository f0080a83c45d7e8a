import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls

// A configuration as plain text: Save hands the text back, leaving with
// changes asks whether to keep them.
SheetScaffold {
    id: sheet
    objectName: "configTextSheet"
    property string text: ""
    property bool readOnly: false
    property bool loading: false

    actions: [
        ToolButton {
            objectName: "configTextSave"
            visible: !sheet.readOnly
            contentItem: Icon { name: "save"; color: Theme.onSurfaceVariant }
            onClicked: if (sheet.sheet) sheet.sheet.close(area.text)
        }
    ]
    // Leaving goes through here (the scaffold's back).
    Component.onCompleted: sheet["onBack"] = function () {
        if (sheet.readOnly || area.text === sheet.text) {
            if (sheet.sheet) sheet.sheet.close(undefined)
            return
        }
        Dialogs.message(sheet, { "title": sheet.title, "message": qsTrId("hasCacheChange"),
                                 "cancelText": qsTrId("cancel") }, function (yes) {
            if (sheet.sheet) sheet.sheet.close(yes === true ? area.text : undefined)
        })
    }

    ScrollView {
        width: parent ? parent.width : 360
        implicitHeight: 480
        height: implicitHeight
        TextArea {
            id: area
            objectName: "configTextArea"
            text: sheet.text
            font.family: "monospace"
            font.pixelSize: Theme.bodyMedium
            wrapMode: TextEdit.NoWrap
            selectByMouse: true
            readOnly: sheet.readOnly
        }
        BusyIndicator { anchors.centerIn: parent; running: sheet.loading; visible: running }
    }
}
