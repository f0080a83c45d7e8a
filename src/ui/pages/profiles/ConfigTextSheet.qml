import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Pages.Profiles

// A configuration as plain text: Save hands the text back, leaving with
// changes asks whether to keep them.
SheetScaffold {
    id: sheet
    objectName: "configTextSheet"
    property string text: ""
    property bool readOnly: false
    property bool loading: false
    property bool titleEditable: false
    // Save with (title, text); none: Save hands the text back.
    property var saveHandler: null
    function saveNow() {
        if (saveHandler)
            saveHandler(titleField.text, area.text)
        else if (sheet.sheet)
            sheet.sheet.close(area.text)
    }

    actions: [
        ToolButton {
            objectName: "configTextSave"
            visible: !sheet.readOnly
            contentItem: Icon { name: "save"; color: Theme.onSurfaceVariant }
            onClicked: sheet.saveNow()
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
            if (yes === true)
                sheet.saveNow()
            else if (sheet.sheet)
                sheet.sheet.close(undefined)
        })
    }

    TextField {
        id: titleField
        objectName: "configTitleField"
        visible: sheet.titleEditable
        width: parent ? parent.width : 360
        height: visible ? implicitHeight : 0
        text: sheet.title
        placeholderText: qsTrId("name")
        maximumLength: 64
    }

    ScrollView {
        y: titleField.height
        width: parent ? parent.width : 360
        implicitHeight: 480
        height: parent && parent.height > 200 ? parent.height - y : implicitHeight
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
