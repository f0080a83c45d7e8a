import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Pages.Settings

// The five listening ports. Mixed Port always shows; the other four when
// expanded. Submit checks all five, shown or not, and stores them together.
CommonDialog {
    id: dialog
    objectName: "portsDialog"
    title: qsTrId("port")
    property var vm: null
    property bool expanded: false
    property var texts: vm ? vm.portTexts() : ["", "", "", "", ""]
    readonly property var labels: vm ? vm.portLabels : []

    function setText(index, text) {
        const next = texts.slice()
        next[index] = text
        texts = next
    }
    function submit() {
        if (vm.submitPorts(texts))
            answer(true)
    }

    Connections {
        target: dialog.vm
        function onPortsReset() { dialog.answer(true) }
    }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 8
        ToolButton {
            objectName: "portsExpand"
            Layout.alignment: Qt.AlignRight
            contentItem: Icon { name: dialog.expanded ? "expand_less" : "expand_more" }
            onClicked: dialog.expanded = !dialog.expanded
        }
        Repeater {
            model: 5
            delegate: ColumnLayout {
                required property int index
                readonly property string error: dialog.vm ? dialog.vm.portError(index, dialog.texts) : ""
                Layout.fillWidth: true
                visible: index === 0 || dialog.expanded
                spacing: 2
                OutlinedTextField {
                    objectName: "portField_" + index
                    Layout.fillWidth: true
                    label: dialog.labels[index] || ""
                    error: parent.error.length > 0
                    text: dialog.texts[index]
                    maximumLength: 5
                    inputMethodHints: Qt.ImhDigitsOnly
                    validator: RegularExpressionValidator { regularExpression: /[0-9]*/ }
                    onTextEdited: dialog.setText(index, text)
                    onAccepted: dialog.submit()
                }
                Label {
                    visible: parent.error.length > 0
                    text: parent.error
                    color: Theme.error
                    font.pixelSize: Theme.bodySmall
                }
            }
        }
    }

    actions: [
        TextButton { objectName: "portsReset"; text: qsTrId("reset"); onClicked: dialog.vm.resetPorts() },
        TextButton { objectName: "portsSubmit"; text: qsTrId("submit"); onClicked: dialog.submit() }
    ]
}
