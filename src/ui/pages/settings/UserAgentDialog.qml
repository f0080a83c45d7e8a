import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Pages.Settings

// Default, one of the presets, or a custom user agent. A preset or Default
// answers at once; Custom answers on Submit once its text is not blank.
CommonDialog {
    id: dialog
    objectName: "userAgentDialog"
    title: qsTrId("userAgent")
    property var vm: null
    readonly property var start: vm ? vm.userAgentStart() : ({ choice: "", customText: "" })
    property string choice: start.choice
    readonly property bool custom: choice === "__custom_ua__"
    readonly property string error: custom && customField.text.trim().length === 0
                                    ? Msg.args(qsTrId("emptyTip"), [qsTrId("userAgent")]) : ""

    function submit() {
        if (custom) {
            if (error.length === 0)
                answer({ value: customField.text, isCustom: true })
        } else {
            answer({ value: choice, isCustom: false })
        }
    }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 0
        Repeater {
            model: {
                const out = [""]
                if (dialog.vm)
                    for (const preset of dialog.vm.userAgentPresets)
                        out.push(preset)
                return out
            }
            delegate: RadioButton {
                required property string modelData
                required property int index
                objectName: "userAgentOption" + index
                Layout.fillWidth: true
                text: modelData === "" ? qsTrId("defaultText") : modelData
                checked: dialog.choice === modelData
                onClicked: { dialog.choice = modelData; dialog.answer({ value: modelData, isCustom: false }) }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            RadioButton {
                objectName: "userAgentCustomChoice"
                checked: dialog.custom
                onClicked: dialog.choice = "__custom_ua__"
            }
            OutlinedTextField {
                id: customField
                objectName: "userAgentCustom"
                Layout.fillWidth: true
                label: qsTrId("custom")
                error: dialog.error.length > 0
                maximumLength: 512
                text: dialog.start.customText
                onPressed: dialog.choice = "__custom_ua__"
                onAccepted: dialog.submit()
            }
        }
        Label {
            objectName: "userAgentError"
            visible: dialog.error.length > 0
            text: dialog.error
            color: Theme.error
            font.pixelSize: Theme.bodySmall
        }
    }

    actions: [
        TextButton { text: qsTrId("cancel"); onClicked: dialog.answer(undefined) },
        TextButton { objectName: "userAgentSubmit"; text: qsTrId("submit"); onClicked: dialog.submit() }
    ]
}
