import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Pages.Dashboard

// The sign-in dialog: account and password, the saved login, why the last
// sign-in failed and the troubleshooting actions. Answers true after a
// successful sign-in, nothing otherwise. A tap outside never closes it;
// Escape closes it as Cancel does, so not while a sign-in runs (its
// success must reach the card, which then restores and syncs); while it
// only waits for the saved login (the keyring's unlock prompt) both close it.
CommonDialog {
    id: dialog
    objectName: "signInDialog"
    title: qsTrId("quorvelSignIn")
    barrierDismissible: false
    dismissible: vm.canCancel
    // Opened by a button a double click may hit: its second press is not
    // taken by what the dialog shows there.
    takesNoPressUntilEntered: true
    // As wide as the frame's content box: the busy label of the sign-in
    // button must not resize the dialog while it is shown.
    implicitWidth: box.width + leftPadding + rightPadding
    readonly property alias model: vm

    SignInDialogModel {
        id: vm
        onSignedIn: dialog.answer(true)
    }
    onClosed: vm.close()
    // Typing starts in the first empty field once the saved login is read
    // (the fields take no focus before), so Enter works at once.
    property bool focusGiven: false
    function focusFirstEmpty() {
        if (focusGiven || !opened || vm.busy)
            return
        focusGiven = true
        ;(accountField.text.length > 0 ? passwordField : accountField).forceActiveFocus()
    }
    onOpened: focusFirstEmpty()
    Connections {
        target: vm
        function onStateChanged() { dialog.focusFirstEmpty() }
    }
    // The gaps are the items' own.
    contentSpacing: 0

    OutlinedTextField {
        id: accountField
        objectName: "signInAccount"
        Layout.fillWidth: true
        label: qsTrId("account")
        error: vm.accountInvalid
        leftPadding: 44
        text: vm.account
        enabled: !vm.busy
        inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
        onTextEdited: vm.account = text
        onAccepted: passwordField.forceActiveFocus()
        Icon { name: "person"; size: 20; x: 12; y: parent.topInset + (parent.height - parent.topInset - height) / 2 }
    }
    Label {
        visible: vm.accountInvalid
        Layout.topMargin: 4
        text: Msg.args(qsTrId("emptyTip"), [qsTrId("account")])
        color: Theme.error
        font.pixelSize: Theme.bodySmall
    }
    OutlinedTextField {
        id: passwordField
        objectName: "signInPassword"
        Layout.fillWidth: true
        Layout.topMargin: 16
        label: qsTrId("password")
        error: vm.passwordInvalid
        leftPadding: 44
        rightPadding: 44
        text: vm.password
        echoMode: vm.obscure ? TextInput.Password : TextInput.Normal
        enabled: !vm.busy
        inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
        onTextEdited: vm.password = text
        onAccepted: if (!vm.busy) vm.submit()
        Icon { name: "lock"; size: 20; x: 12; y: parent.topInset + (parent.height - parent.topInset - height) / 2 }
        ToolButton {
            objectName: "signInObscure"
            ReturnKey.clicks: true
            anchors.right: parent.right
            y: parent.topInset + (parent.height - parent.topInset - height) / 2
            width: 40
            height: 40
            onClicked: vm.obscure = !vm.obscure
            contentItem: Icon { name: vm.obscure ? "visibility" : "visibility_off"; size: 20 }
        }
    }
    Label {
        visible: vm.passwordInvalid
        Layout.topMargin: 4
        text: Msg.args(qsTrId("emptyTip"), [qsTrId("password")])
        color: Theme.error
        font.pixelSize: Theme.bodySmall
    }
    CheckBox {
        objectName: "signInRemember"
        padding: 0
        text: qsTrId("quorvelRememberLogin")
        checked: vm.rememberLogin
        enabled: !vm.busy && vm.canKeepLogin
        // Space ticks the box; Return and Enter sign in, as in the fields.
        Keys.onReturnPressed: event => { if (!vm.busy) vm.submit() }
        Keys.onEnterPressed: event => { if (!vm.busy) vm.submit() }
        onClicked: {
            vm.rememberLogin = checked
            checked = Qt.binding(() => vm.rememberLogin)
        }
    }
    Label {
        objectName: "signInNotice"
        visible: vm.noticeKey.length > 0
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        text: vm.noticeKey.length > 0 ? qsTrId(vm.noticeKey) : ""
        color: Theme.error
        font.pixelSize: Theme.bodySmall
    }
    TextButton {
        objectName: "signInAgain"
        visible: vm.reauthRequired
        text: qsTrId("macosCredentialSignInAgain")
        enabled: !vm.busy
        onClicked: vm.signInAgain()
    }
    TextButton {
        objectName: "signInForgot"
        Layout.alignment: Qt.AlignRight
        text: qsTrId("quorvelForgotPassword")
        enabled: vm.canResetPassword
        onClicked: vm.forgotPassword()
    }
    Label {
        objectName: "signInError"
        visible: vm.errorKey.length > 0
        Layout.fillWidth: true
        Layout.topMargin: 4
        wrapMode: Text.Wrap
        text: vm.errorKey.length > 0 ? qsTrId(vm.errorKey) : ""
        color: Theme.error
        font.pixelSize: Theme.bodyMedium
    }
    AccountDiagnosticsActions {
        // A flow's implicit width follows its width: the layout must not ask it.
        Layout.fillWidth: true
        Layout.preferredWidth: 1
    }

    actions: [
        TextButton {
            objectName: "signInCancel"
            text: qsTrId("cancel")
            enabled: vm.canCancel
            onClicked: dialog.answer(undefined)
        },
        FilledButton {
            objectName: "signInSubmit"
            // Reading the saved login may wait on the keyring's unlock
            // prompt: the button says so rather than "Signing in...".
            text: vm.loadingSavedLogin ? qsTrId("quorvelReadingSavedLogin")
                  : vm.busy ? qsTrId("quorvelSigningIn") : qsTrId("quorvelSignIn")
            enabled: !vm.busy
            onClicked: vm.submit()
        }
    ]
}
