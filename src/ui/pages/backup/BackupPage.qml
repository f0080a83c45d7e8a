import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Pages.Backup

// Backup and restore: the WebDAV account and its flows, the local flows and
// the restore strategy. The tools page opens it as every settings view: a
// page in a compact window (a back arrow), a side sheet beside the tools
// page in a wide one (a close button).
CommonScaffold {
    id: page
    objectName: "backupPage"
    title: qsTrId("backupAndRestore")
    isLoading: vm.loading

    // Both restores ask first what to restore; dismissing cancels.
    function askRestoreOption(onOption) {
        // The catalogue's order: configuration files only, then all data.
        Dialogs.singleChoice(page, {
            "title": qsTrId("restore"),
            "options": [1, 0],
            "textBuilder": option => option === 1 ? qsTrId("restoreOnlyConfig") : qsTrId("restoreAllData")
        }, function (option) {
            if (option !== undefined)
                onOption(option)
        })
    }
    function openAccountDialog() {
        const account = vm.account()
        Dialogs.open(page, Qt.resolvedUrl("WebDavDialog.qml"), {
            "viewModel": vm,
            "bound": vm.bound,
            "address": account.uri || "",
            "user": account.user || "",
            "password": account.password || ""
        }, null)
    }
    function editFileName() {
        Dialogs.input(page, {
            "title": qsTrId("file"),
            "value": vm.fileName,
            "resetValue": "backup.zip",
            "maxLength": 255,
            "validator": text => vm.fileNameError(text)
        }, function (text) {
            if (text !== undefined)
                vm.setFileName(text)
        })
    }
    function chooseStrategy() {
        Dialogs.singleChoice(page, {
            "title": qsTrId("restoreStrategy"),
            "options": [0, 1],
            "value": vm.restoreStrategy,
            "textBuilder": index => strategyText(index)
        }, function (index) {
            if (index !== undefined)
                vm.setRestoreStrategy(index)
        })
    }
    function strategyText(index) {
        return index === 1 ? qsTrId("restoreStrategy_override") : qsTrId("restoreStrategy_compatible")
    }

    BackupViewModel { id: vm }

    ProgressBar {
        objectName: "backupProgress"
        z: 1
        anchors.left: parent.left
        anchors.right: parent.right
        visible: vm.running
        indeterminate: vm.progress < 0
        value: Math.max(0, vm.progress)
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentHeight: column.implicitHeight + 32
        clip: true
        ScrollBar.vertical: ScrollBarWrapper {}

        Column {
            id: column
            x: 16
            width: scroller.width - 32
            spacing: 8

            ListSection {
                width: parent.width
                title: qsTrId("remote")
                ListItem {
                    objectName: "backupNoAccount"
                    visible: !vm.bound
                    iconName: "account_box"
                    title: qsTrId("noInfo")
                    subtitle: qsTrId("pleaseBindWebDAV")
                    trailingItem: Component {
                        TonalButton {
                            objectName: "backupBind"
                            text: qsTrId("bind")
                            onClicked: page.openAccountDialog()
                        }
                    }
                    onTapped: page.openAccountDialog()
                }
                ListItem {
                    objectName: "backupAccount"
                    visible: vm.bound
                    iconName: "account_box"
                    title: vm.address
                    titleOneLine: true
                    subtitleItem: Component {
                        Row {
                            spacing: 4
                            Text {
                                objectName: "backupConnectivity"
                                text: qsTrId("connectivity")
                                font.pixelSize: Theme.bodyMedium
                                color: Theme.onSurfaceVariant
                            }
                            DavStatusDot { anchors.verticalCenter: parent.verticalCenter; status: vm.connection }
                        }
                    }
                    trailingItem: Component {
                        TonalButton {
                            objectName: "backupEdit"
                            text: qsTrId("edit")
                            onClicked: page.openAccountDialog()
                        }
                    }
                    onTapped: page.openAccountDialog()
                }
                ListItem {
                    objectName: "backupFile"
                    visible: vm.bound
                    title: qsTrId("file")
                    subtitle: vm.fileName
                    onTapped: page.editFileName()
                }
                ListItem {
                    objectName: "backupRemote"
                    visible: vm.bound
                    enabled: !vm.loading
                    title: qsTrId("backup")
                    subtitle: qsTrId("remoteBackupDesc")
                    onTapped: vm.backupRemote()
                }
                ListItem {
                    objectName: "restoreRemote"
                    visible: vm.bound
                    enabled: !vm.loading
                    title: qsTrId("restore")
                    subtitle: qsTrId("restoreFromWebDAVDesc")
                    onTapped: page.askRestoreOption(option => vm.restoreRemote(option))
                }
            }

            ListSection {
                width: parent.width
                title: qsTrId("local")
                ListItem {
                    objectName: "backupLocal"
                    enabled: !vm.loading
                    title: qsTrId("backup")
                    subtitle: qsTrId("localBackupDesc")
                    onTapped: vm.backupLocal()
                }
                ListItem {
                    objectName: "restoreLocal"
                    enabled: !vm.loading
                    title: qsTrId("restore")
                    subtitle: qsTrId("restoreFromFileDesc")
                    onTapped: page.askRestoreOption(option => vm.restoreLocal(option))
                }
            }

            ListSection {
                width: parent.width
                title: qsTrId("options")
                ListItem {
                    objectName: "backupStrategy"
                    title: qsTrId("restoreStrategy")
                    trailingItem: Component {
                        FilledButton {
                            objectName: "backupStrategyButton"
                            text: page.strategyText(vm.restoreStrategy)
                            onClicked: page.chooseStrategy()
                        }
                    }
                    onTapped: page.chooseStrategy()
                }
            }
        }
    }
}
