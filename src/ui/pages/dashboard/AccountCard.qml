import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Pages.Dashboard

// The dashboard's account card: checking, signed out, signed in with plan,
// expiry, traffic and the last sync, or the view asking to sign in again
// when the stored sign-in data could not be unlocked.
CommonCard {
    id: card
    objectName: "accountCard"
    readonly property alias model: vm
    title: qsTrId("quorvelTitle")
    titleIcon: "account_circle"
    wrapTitle: true

    AccountCardModel {
        id: vm
        onOpenSignInDialog: Dialogs.open(card, Qt.resolvedUrl("SignInDialog.qml"), {},
                                         result => vm.dialogFinished(result === true))
    }

    component CenteredText: Text {
        width: parent ? parent.width : 0
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        color: Theme.onSurface
        font.pixelSize: Theme.bodyMedium
    }

    Item {
        id: room
        anchors.fill: parent
        readonly property bool signedIn: vm.view === "signedIn"
        implicitHeight: body.implicitHeight + 32 + (signedIn ? 8 + signedInActions.implicitHeight : 0)
        // Placed by its y, not by switching anchors: a top and a centre
        // anchor set together for a moment (as the view changes) fix the
        // column's height for good, and it stays shifted up over the title.
        Column {
            id: body
            objectName: "accountView_" + vm.view
            x: 16
            y: vm.view === "signedIn" ? 16 : Math.max(16, (parent.height - height) / 2)
            width: parent.width - 32
            spacing: 0

            // The stored sign-in data must be unlocked again.
            Column {
                visible: vm.view === "reauth"
                width: parent.width
                spacing: 0
                Icon { anchors.horizontalCenter: parent.horizontalCenter; name: "lock"; size: 36; color: Theme.error }
                Item { width: 1; height: 8 }
                CenteredText { objectName: "accountReauthText"; text: qsTrId("macosCredentialSignInRequired") }
                Item { width: 1; height: 12 }
                FilledButton {
                    objectName: "quorvel-credential-fresh-login"
                    anchors.horizontalCenter: parent.horizontalCenter
                    iconName: "login"
                    text: qsTrId("macosCredentialSignInAgain")
                    enabled: !vm.signingOut
                    onClicked: vm.startSignIn()
                }
            }

            // Checking, signing in or out.
            Column {
                visible: vm.view === "progress"
                width: parent.width
                spacing: 0
                BusyIndicator { anchors.horizontalCenter: parent.horizontalCenter; running: parent.visible }
                Item { width: 1; height: 12 }
                CenteredText { text: vm.progressKey.length > 0 ? qsTrId(vm.progressKey) : "" }
            }

            Column {
                visible: vm.view === "unconfigured"
                width: parent.width
                spacing: 0
                Icon { anchors.horizontalCenter: parent.horizontalCenter; name: "error_outline"; size: 36; color: Theme.error }
                Item { width: 1; height: 8 }
                CenteredText { text: qsTrId("quorvelBuildNotConfigured") }
            }

            Column {
                visible: vm.view === "signedOut"
                width: parent.width
                spacing: 0
                Icon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: vm.failed ? "error_outline" : "account_circle"
                    size: 36
                    color: vm.failed ? Theme.error : Theme.primary
                }
                Item { width: 1; height: 8 }
                CenteredText { objectName: "accountMessage"; text: qsTrId(vm.signedOutKey) }
                Item { width: 1; height: 12 }
                // Retry, the troubleshooting actions and Sign in, in that
                // order, as many to a line as fit, every line centred: the
                // troubleshooting buttons take their places one by one in
                // this wrap rather than as a block of their own.
                ActionWrap {
                    id: signedOutActions
                    objectName: "accountSignedOutActions"
                    width: parent.width
                    spacing: 8
                    runSpacing: 8
                    alignment: Qt.AlignHCenter
                    TextButton {
                        objectName: "quorvel-session-retry"
                        visible: vm.restoreProblem
                        width: Math.min(implicitWidth, signedOutActions.width)
                        iconName: "refresh"
                        text: qsTrId("quorvelRetrySession")
                        onClicked: vm.retrySession()
                    }
                    AccountDiagnosticsActions { merged: true }
                    FilledButton {
                        objectName: "quorvelSignInButton"
                        width: Math.min(implicitWidth, signedOutActions.width)
                        iconName: "login"
                        text: qsTrId("quorvelSignIn")
                        onClicked: vm.startSignIn()
                    }
                }
            }

            Column {
                visible: vm.view === "signedIn"
                width: parent.width
                spacing: 0
                RowLayout {
                    width: parent.width
                    spacing: 8
                    Column {
                        Layout.fillWidth: true
                        Text {
                            objectName: "accountName"
                            width: parent.width
                            text: vm.displayName.length > 0 ? vm.displayName : qsTrId("account")
                            color: Theme.onSurface
                            font.pixelSize: Theme.titleMedium
                            font.weight: Font.Medium
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                        }
                        Text {
                            visible: vm.maskedAccount.length > 0
                            width: parent.width
                            text: vm.maskedAccount
                            color: Theme.onSurfaceVariant
                            font.pixelSize: Theme.bodySmall
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                        }
                    }
                    ToolButton {
                        objectName: "quorvelSignOutButton"
                        ReturnKey.clicks: true
                        ToolTip.visible: hovered
                        ToolTip.text: qsTrId("quorvelSignOut")
                        onClicked: vm.signOut()
                        contentItem: Icon { name: "logout"; size: 22 }
                    }
                }
                Item { width: 1; height: 8 }
                CenteredText {
                    visible: !vm.hasEntitlement
                    topPadding: 16
                    bottomPadding: 16
                    text: qsTrId("quorvelNoSubscriptionData")
                    color: Theme.onSurfaceVariant
                }
                Column {
                    visible: vm.hasEntitlement
                    width: parent.width
                    spacing: 0
                    Row {
                        width: parent.width
                        spacing: 12
                        Repeater {
                            // Read with the labels, so a language switch also
                            // re-renders the date in the new language's pattern.
                            model: [[qsTrId("quorvelPlan"), vm.planName], [qsTrId("quorvelExpires"), vm.expiryText]]
                            Column {
                                id: half
                                required property var modelData
                                required property int index
                                width: (parent.width - 12) / 2
                                Text {
                                    width: parent.width
                                    text: modelData[0]
                                    color: Theme.onSurfaceVariant
                                    font.pixelSize: Theme.labelMedium
                                    elide: Text.ElideRight
                                }
                                Text {
                                    objectName: half.index === 0 ? "accountPlan" : "accountExpiry"
                                    width: parent.width
                                    text: modelData[1]
                                    color: Theme.onSurface
                                    font.pixelSize: Theme.bodyMedium
                                    font.weight: Font.Medium
                                    wrapMode: Text.Wrap
                                    maximumLineCount: 2
                                    elide: Text.ElideRight
                                }
                            }
                        }
                    }
                    Item { width: 1; height: 10 }
                    Text {
                        text: qsTrId("quorvelTrafficUsed")
                        color: Theme.onSurfaceVariant
                        font.pixelSize: Theme.labelMedium
                    }
                    Item { width: 1; height: 4 }
                    ProgressBar {
                        objectName: "accountTraffic"
                        width: parent.width
                        from: 0
                        to: 1
                        value: vm.trafficFraction
                    }
                    Item { width: 1; height: 4 }
                    Text {
                        objectName: "accountTrafficText"
                        // Read through the model so a language switch re-renders it.
                        text: { qsTrId("quorvelTrafficSummary"); return vm.trafficText }
                        color: Theme.onSurface
                        font.pixelSize: Theme.bodySmall
                    }
                }
                Text {
                    visible: vm.signOutFailed
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: qsTrId("quorvelSignOutFailed")
                    color: Theme.error
                    font.pixelSize: Theme.bodySmall
                }
                Text {
                    objectName: "accountSyncError"
                    visible: vm.syncErrorKey.length > 0
                    width: parent.width
                    topPadding: 6
                    wrapMode: Text.Wrap
                    maximumLineCount: 3
                    elide: Text.ElideRight
                    text: vm.syncErrorKey.length > 0 ? qsTrId(vm.syncErrorKey) : ""
                    color: Theme.error
                    font.pixelSize: Theme.bodySmall
                }
            }
        }
        // The troubleshooting actions, Support, Purchase and Sync now, as
        // many to a line as fit, 8 apart, the lines at the end: the
        // troubleshooting buttons take their places one by one here too, so
        // no block of their own staggers the lines. At the card's foot
        // where it is taller than its content (its height of three rows):
        // a sync error line above takes that room rather than moving the
        // buttons down.
        TonalButton {
            id: syncingLabel
            visible: false
            iconName: "sync"
            busyIcon: true
            text: qsTrId("quorvelSyncing")
        }
        ActionWrap {
            id: signedInActions
            objectName: "accountSignedInActions"
            visible: room.signedIn
            x: 16
            y: Math.max(body.y + body.height + 8, room.height - 16 - height)
            width: room.width - 32
            spacing: 8
            runSpacing: 4
            alignment: Qt.AlignRight
            AccountDiagnosticsActions { merged: true }
            TextButton {
                objectName: "quorvelSupportButton"
                width: Math.min(implicitWidth, signedInActions.width)
                iconName: "support_agent"
                text: qsTrId("quorvelSupport")
                enabled: vm.hasSupportUrl
                onClicked: vm.openSupport()
            }
            TextButton {
                objectName: "quorvelPurchaseButton"
                width: Math.min(implicitWidth, signedInActions.width)
                iconName: "shopping_cart"
                text: qsTrId("quorvelPurchase")
                enabled: vm.hasPurchaseUrl
                onClicked: vm.openPurchase()
            }
            TonalButton {
                objectName: "quorvelSyncButton"
                // As wide as its longer label: the row keeps its
                // places while a sync runs.
                width: Math.min(Math.max(implicitWidth, syncingLabel.implicitWidth), signedInActions.width)
                iconName: "sync"
                busyIcon: vm.synchronizing
                text: vm.synchronizing ? qsTrId("quorvelSyncing") : qsTrId("quorvelSyncNow")
                enabled: !vm.synchronizing
                onClicked: vm.syncNow()
            }
        }
    }
}
