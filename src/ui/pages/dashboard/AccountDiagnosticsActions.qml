import QtQuick
import QtQuick.Controls.Material
import Quorvel.Controls
import Quorvel.Pages.Dashboard

// The troubleshooting buttons: refresh or import the login entries, copy or
// export the diagnostics; all disabled while one of them runs.
Flow {
    id: actions
    spacing: 4
    layoutDirection: Qt.RightToLeft

    AccountDiagnosticsModel { id: model }

    // Laid out right to left, so listed last to first.
    AccountButton {
        objectName: "quorvel-export-diagnostics"
        text: qsTrId("quorvelExportDiagnostics")
        iconName: "save_alt"
        enabled: !model.busy
        onClicked: model.exportDiagnostics()
    }
    AccountButton {
        objectName: "quorvel-copy-diagnostics"
        text: qsTrId("quorvelCopyDiagnostics")
        iconName: "content_copy"
        enabled: !model.busy
        onClicked: model.copyDiagnostics()
    }
    AccountButton {
        objectName: "quorvel-import-entries"
        text: qsTrId("quorvelImportEntries")
        iconName: "folder_open"
        enabled: !model.busy
        onClicked: model.importEntries()
    }
    AccountButton {
        objectName: "quorvel-refresh-entries"
        text: qsTrId("quorvelRefreshEntries")
        iconName: "refresh"
        enabled: !model.busy
        onClicked: model.refreshEntries()
    }
}
