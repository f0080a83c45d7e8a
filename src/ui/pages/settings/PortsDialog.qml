import QtQuick
import QtQuick.Controls.Material
import QtQuick.Templates as T
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Pages.Settings

// The five listening ports. Mixed Port always shows; the other four when
// expanded. Submit checks all five, shown or not, and stores them together;
// a refused one among the four opens them.
CommonDialog {
    id: dialog
    objectName: "portsDialog"
    // Typing goes into the mixed port at once.
    onOpened: mixedPort.focusField()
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
        if (vm.submitPorts(texts)) {
            answer(true)
            return
        }
        // A refused port among the collapsed four is shown, not left unseen.
        for (let i = 1; i < 5 && !expanded; ++i)
            if (vm.portError(i, texts) !== "")
                expanded = true
    }

    Connections {
        target: dialog.vm
        function onPortsReset() { dialog.answer(true) }
    }

    // The title row: the title and, at its end, the tonal toggle that shows
    // or hides the four other ports.
    header: Item {
        implicitHeight: Math.max(titleLabel.implicitHeight, expandButton.height + 24 + 8)
        Label {
            id: titleLabel
            objectName: "dialogTitle"
            anchors.left: parent.left
            anchors.right: expandButton.left
            anchors.verticalCenter: expandButton.verticalCenter
            text: dialog.title
            color: Theme.onSurface
            font.pixelSize: Theme.headlineSmall
            elide: Text.ElideRight
            leftPadding: 24
            rightPadding: 8
        }
        T.Button {
            id: expandButton
            objectName: "portsExpand"
            anchors.right: parent.right
            anchors.rightMargin: 24
            anchors.top: parent.top
            anchors.topMargin: 24
            width: 40
            height: 40
            hoverEnabled: true
            ReturnKey.clicks: true
            onClicked: dialog.expanded = !dialog.expanded
            background: Rectangle {
                radius: width / 2
                color: expandButton.pressed || expandButton.hovered || expandButton.visualFocus
                       ? Qt.tint(Theme.secondaryContainer, Theme.alpha(Theme.onSecondaryContainer, 20))
                       : Theme.secondaryContainer
                FocusRing { shown: expandButton.visualFocus; radius: parent.radius }
            }
            contentItem: ExpandIndicator {
                expanded: dialog.expanded
                size: 24
                color: Theme.onSecondaryContainer
            }
        }
    }

    component PortField: ColumnLayout {
        id: row
        property int port: 0
        readonly property string error: dialog.vm ? dialog.vm.portError(port, dialog.texts) : ""
        Layout.fillWidth: true
        spacing: 2
        function focusField() { portField.forceActiveFocus() }
        OutlinedTextField {
            id: portField
            objectName: "portField_" + row.port
            Layout.fillWidth: true
            label: dialog.labels[row.port] || ""
            error: row.error.length > 0
            text: dialog.texts[row.port]
            maximumLength: 5
            inputMethodHints: Qt.ImhDigitsOnly
            validator: RegularExpressionValidator { regularExpression: /[0-9]*/ }
            onTextEdited: dialog.setText(row.port, text)
            onAccepted: dialog.submit()
        }
        Label {
            visible: row.error.length > 0
            text: row.error
            color: Theme.error
            font.pixelSize: Theme.bodySmall
        }
    }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 0
        PortField { id: mixedPort; port: 0 }
        // The four other ports open and close over 200 ms; closed they take
        // no room and no focus, and keep their texts.
        Item {
            id: more
            objectName: "portsMore"
            Layout.fillWidth: true
            Layout.preferredHeight: dialog.expanded ? moreFields.implicitHeight + 8 : 0
            Behavior on Layout.preferredHeight { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
            clip: true
            visible: Layout.preferredHeight > 0
            ColumnLayout {
                id: moreFields
                y: 8
                width: parent.width
                spacing: 8
                Repeater {
                    model: [1, 2, 3, 4]
                    delegate: PortField { required property int modelData; port: modelData }
                }
            }
        }
    }

    actions: [
        TextButton { objectName: "portsReset"; text: qsTrId("reset"); onClicked: dialog.vm.resetPorts() },
        TextButton { objectName: "portsSubmit"; text: qsTrId("submit"); onClicked: dialog.submit() }
    ]
}
