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
    // The width of all four on one line, for a wrap that holds this one.
    readonly property real oneLineWidth: {
        let sum = 0
        for (let i = 0; i < children.length; ++i)
            if (children[i].visible && children[i].implicitWidth > 0)
                sum += children[i].implicitWidth + (sum > 0 ? spacing : 0)
        return sum
    }
    objectName: "accountDiagnosticsActions"

    AccountDiagnosticsModel { id: model }

    // Laid out right to left, so listed last to first.
    TextButton {
        objectName: "quorvel-export-diagnostics"
        text: qsTrId("quorvelExportDiagnostics")
        iconName: "save_alt"
        enabled: !model.busy
        onClicked: model.exportDiagnostics()
    }
    TextButton {
        objectName: "quorvel-copy-diagnostics"
        text: qsTrId("quorvelCopyDiagnostics")
        iconName: "content_copy"
        enabled: !model.busy
        onClicked: model.copyDiagnostics()
    }
    TextButton {
        objectName: "quorvel-import-entries"
        text: qsTrId("quorvelImportEntries")
        iconName: "folder_open"
        enabled: !model.busy
        onClicked: model.importEntries()
    }
    TextButton {
        objectName: "quorvel-refresh-entries"
        text: qsTrId("quorvelRefreshEntries")
        iconName: "refresh"
        enabled: !model.busy
        onClicked: model.refreshEntries()
    }
}
