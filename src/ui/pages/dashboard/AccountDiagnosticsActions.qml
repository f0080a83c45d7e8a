import QtQuick
import QtQuick.Controls.Material
import Quorvel.Controls
import Quorvel.Pages.Dashboard

// The troubleshooting buttons: refresh or import the login entries, copy or
// export the diagnostics; all disabled while one of them runs.
// A wrap aligned to the end, 4 apart and runs touching; inside another wrap
// it takes only the width its runs need (`maxWidth`: the room offered).
ActionWrap {
    id: actions
    spacing: 4
    runSpacing: 0
    alignment: Qt.AlignRight
    objectName: "accountDiagnosticsActions"

    AccountDiagnosticsModel { id: model }

    TextButton {
        objectName: "quorvel-refresh-entries"
        text: qsTrId("quorvelRefreshEntries")
        iconName: "refresh"
        enabled: !model.busy
        onClicked: model.refreshEntries()
    }
    TextButton {
        objectName: "quorvel-import-entries"
        text: qsTrId("quorvelImportEntries")
        iconName: "folder_open"
        enabled: !model.busy
        onClicked: model.importEntries()
    }
    TextButton {
        objectName: "quorvel-copy-diagnostics"
        text: qsTrId("quorvelCopyDiagnostics")
        iconName: "content_copy"
        enabled: !model.busy
        onClicked: model.copyDiagnostics()
    }
    TextButton {
        objectName: "quorvel-export-diagnostics"
        text: qsTrId("quorvelExportDiagnostics")
        iconName: "save_alt"
        enabled: !model.busy
        onClicked: model.exportDiagnostics()
    }
}
