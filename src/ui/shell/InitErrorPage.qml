import QtQuick
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Shell

// Shown instead of the application when start-up failed: what failed and
// where, selectable, and one button that copies both for a report. It runs
// before the message catalogue is loaded, so its texts are fixed English.
Page {
    id: page
    objectName: "initErrorPage"
    property string error: ""
    property string trace: ""

    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.primary: Theme.primary
    Material.accent: Theme.primary
    Material.background: Theme.surface
    Material.foreground: Theme.onSurface

    InitErrorModel {
        id: details
        error: page.error
        trace: page.trace
    }

    header: ToolBar {
        Material.background: Theme.error
        Material.foreground: Theme.onError
        Material.elevation: 0
        Label {
            anchors.verticalCenter: parent.verticalCenter
            x: 16
            text: "Init Failed"
            color: Theme.onError
            font.pixelSize: 22
        }
    }

    Flickable {
        id: scroll
        anchors.fill: parent
        contentHeight: column.implicitHeight + 32
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            x: 16
            y: 16
            width: scroll.width - 32
            spacing: 0

            RowLayout {
                Layout.fillWidth: true
                spacing: 12
                Icon {
                    name: "report_problem"
                    size: 32
                    color: Theme.error
                }
                Label {
                    Layout.fillWidth: true
                    text: "The application encountered a critical error during startup and cannot continue."
                    wrapMode: Text.Wrap
                    font.pixelSize: 16
                    font.weight: Font.Bold
                }
            }
            Item { implicitHeight: 24 }
            Label {
                text: "Error Details:"
                font.pixelSize: 15
                font.weight: Font.Bold
                Layout.bottomMargin: 8
            }
            Rectangle {
                readonly property color base: Theme.errorContainer
                Layout.fillWidth: true
                implicitHeight: errorText.implicitHeight + 24
                radius: 8
                color: Theme.alpha(base, 128)
                border.color: Theme.alpha(base, 128)
                TextEdit {
                    id: errorText
                    objectName: "initErrorText"
                    x: 12
                    y: 12
                    width: parent.width - 24
                    text: page.error
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    color: Theme.onErrorContainer
                    selectionColor: Theme.primary
                    selectedTextColor: Theme.onPrimary
                    font.weight: Font.DemiBold
                }
            }
            Item { implicitHeight: 24 }
            Label {
                text: "Stack Trace:"
                font.pixelSize: 15
                font.weight: Font.Bold
                Layout.bottomMargin: 8
            }
            Rectangle {
                objectName: "initErrorTraceBox"
                Layout.fillWidth: true
                implicitHeight: traceText.implicitHeight + 24
                radius: 8
                // The framework's greys, as on every platform's error page.
                color: Theme.dark ? Material.color(Material.Grey, Material.Shade900)
                                  : Material.color(Material.Grey, Material.Shade200)
                border.color: Theme.alpha(Material.color(Material.Grey), 128)
                TextEdit {
                    id: traceText
                    objectName: "initErrorTrace"
                    x: 12
                    y: 12
                    width: parent.width - 24
                    text: page.trace
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.WrapAnywhere
                    color: Theme.onSurface
                    selectionColor: Theme.primary
                    selectedTextColor: Theme.onPrimary
                    font.family: "monospace"
                    font.pixelSize: 12
                }
            }
            // Room for the button, so the last lines stay readable.
            Item { implicitHeight: 80 }
        }
    }

    Button {
        id: copyButton
        objectName: "initErrorCopy"
        ReturnKey.clicks: true
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.rightMargin: 16
        // The notice below pushes the button up while it shows.
        anchors.bottomMargin: copied.visible ? copied.height + 32 : 16
        Behavior on anchors.bottomMargin { NumberAnimation { duration: 150 } }
        leftPadding: 16
        rightPadding: 20
        topPadding: 0
        bottomPadding: 0
        implicitHeight: 56
        // The application's action-button shape (corner radius 16).
        background: Item {
            // The shadow from a copy, so the button shows on any renderer.
            Rectangle {
                anchors.fill: parent
                radius: Theme.fabRadius
                color: Theme.primaryContainer
                layer.enabled: true
                layer.effect: ElevationEffect { elevation: copyButton.hovered ? 8 : 6 }
            }
            Rectangle {
                anchors.fill: parent
                radius: Theme.fabRadius
                color: copyButton.down ? Theme.alpha(Theme.primaryContainer, 220) : Theme.primaryContainer
            }
        }
        contentItem: Row {
            spacing: 8
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: "content_copy"
                color: Theme.onPrimaryContainer
            }
            Label {
                anchors.verticalCenter: parent.verticalCenter
                text: "Copy Details"
                color: Theme.onPrimaryContainer
                font.pixelSize: 14
                font.weight: Font.Medium
            }
        }
        onClicked: {
            details.copyDetails()
            copied.open()
        }
    }

    Popup {
        id: copied
        objectName: "initErrorCopied"
        x: 16
        y: page.height - page.header.height - height - 16
        width: Math.min(page.width - 32, 560)
        padding: 14
        closePolicy: Popup.NoAutoClose
        background: Rectangle {
            radius: 4
            color: Theme.inverseSurface
        }
        contentItem: Label {
            text: "Error details copied to clipboard"
            color: Theme.inverseOnSurface
            wrapMode: Text.Wrap
        }
        Timer {
            running: copied.opened
            interval: 2000
            onTriggered: copied.close()
        }
    }
}
