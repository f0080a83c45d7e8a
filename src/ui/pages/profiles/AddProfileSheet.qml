import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Pages.Profiles

// The three ways to a new profile: the first QR code of an image, a file,
// or an address typed into the import dialog.
SheetScaffold {
    id: sheet
    objectName: "addProfileSheet"
    property var viewModel
    title: qsTrId("addProfile")

    ColumnLayout {
        width: parent ? parent.width : implicitWidth
        spacing: 0
        ListItem {
            objectName: "addFromQr"
            Layout.fillWidth: true
            iconName: "qr_code"
            title: qsTrId("qrcode")
            subtitle: qsTrId("qrcodeDesc")
            onTapped: sheet.viewModel.addFromQrImage()
        }
        ListItem {
            objectName: "addFromFile"
            Layout.fillWidth: true
            iconName: "upload_file"
            title: qsTrId("file")
            subtitle: qsTrId("fileDesc")
            onTapped: sheet.viewModel.addFromFile()
        }
        ListItem {
            objectName: "addFromUrl"
            Layout.fillWidth: true
            iconName: "cloud_download"
            title: qsTrId("url")
            subtitle: qsTrId("urlDesc")
            onTapped: Dialogs.input(sheet, {
                "title": qsTrId("importFromURL"),
                "labelText": qsTrId("url"),
                "value": "",
                "maxLength": 2048,
                "checkOnBlur": true,
                "validator": text => sheet.viewModel.urlError(text)
            }, function (result) {
                if (result !== undefined && result !== null)
                    sheet.viewModel.addFromUrl(result)
            })
        }
    }
}
