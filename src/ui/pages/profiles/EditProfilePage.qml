import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Pages.Profiles

// The form of one profile: name, address (URL profiles), auto update and
// its interval, and the configuration file (edit its text or upload another).
// Nothing is stored before Save; leaving with a new file asks first.
SheetScaffold {
    id: page
    objectName: "editProfilePage"
    property string profileId
    title: qsTrId("edit")
    property string nameError: ""
    property string urlError: ""
    property string intervalError: ""

    EditProfileViewModel {
        id: vm
        profileId: page.profileId
        onSaved: if (page.sheet) page.sheet.close(true)
    }

    // Leaving goes through here (the scaffold's back, and so every way out):
    // a new file, or a field that differs from the stored profile, asks
    // first; a dismissed question keeps the page and its edits.
    function formChanged() {
        const v = page.formValues()
        return vm.formChanged(v.label, v.url, v.interval, v.autoUpdate)
    }
    Component.onCompleted: page["onBack"] = function () {
        const fileChanged = vm.hasPending
        if (!fileChanged && !page.formChanged()) {
            if (page.sheet) page.sheet.close(undefined)
            return
        }
        Dialogs.message(page, { "title": qsTrId("tip"),
                                "message": qsTrId(fileChanged ? "fileIsUpdate" : "dataChangedSave"),
                                "cancelText": qsTrId("cancel") }, function (yes) {
            if (yes === true)
                page.save()
            else if (yes === false && page.sheet)
                page.sheet.close(undefined)
        })
    }

    // The editor whose text the core is checking; it stays open until the
    // core takes the text.
    property var checkingEditor: null
    function openEditor() {
        // The editor takes the window's room in the wide layout.
        Sheets.showAdaptiveSheet(page, editorSheet, {
            "properties": { "title": vm.displayLabel }, "maxWidth": Infinity
        }, function (text) {
            if (text !== undefined && text !== null)
                vm.acceptText(text)
        })
    }
    Connections {
        target: vm
        function onTextChecked(text, message) {
            const editor = page.checkingEditor
            page.checkingEditor = null
            if (message !== "") {
                Dialogs.message(editor || page, { "title": qsTrId("tip"), "message": message }, null)
                return
            }
            if (editor && editor.sheet)
                editor.sheet.close(text)
        }
    }

    // What the form holds; the stored profile until the form is made, as
    // nothing can have been typed into it before.
    function formValues() {
        const form = formLoader.item
        if (!form)
            return { "label": vm.label, "url": vm.url, "interval": vm.interval, "autoUpdate": vm.autoUpdate }
        return { "label": form.nameField.text, "url": form.urlField.text, "interval": form.intervalField.text,
                 "autoUpdate": form.autoSwitch.checked }
    }

    function save() {
        const v = page.formValues()
        nameError = vm.nameError(v.label)
        urlError = vm.isUrl ? vm.urlError(v.url) : ""
        intervalError = v.autoUpdate ? vm.intervalError(v.interval) : ""
        if (nameError || urlError || intervalError)
            return
        vm.save(v.label, vm.isUrl ? v.url : "", v.interval, v.autoUpdate)
    }

    // The form is made over the turns after the one that pushes the page:
    // made in that turn, its fields and chips held it past a frame. The
    // page fades in from clear meanwhile, so the form is there before it
    // can be seen.
    Loader {
        id: formLoader
        objectName: "editProfileForm"
        width: parent ? parent.width : 360
        asynchronous: true
        onLoaded: page.scroller = item
        sourceComponent: formComponent
    }

    Component {
        id: formComponent
        Flickable {
            id: flick
            property alias nameField: nameField
            property alias urlField: urlField
            property alias intervalField: intervalField
            property alias autoSwitch: autoSwitch
            width: parent ? parent.width : 360
            implicitHeight: form.implicitHeight + 32
            height: Math.max(implicitHeight, 200)
            // 16 around the list, 8 above its rows and 72 below them (the Save
            // button's room).
            contentHeight: form.implicitHeight + 16 + 8 + 72 + 16
            clip: true

            ColumnLayout {
                id: form
                x: 16
                y: 24
                width: flick.width - 32
                spacing: 24

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    OutlinedTextField {
                        id: nameField
                        objectName: "profileNameField"
                        Layout.fillWidth: true
                        label: qsTrId("name")
                        error: page.nameError !== ""
                        text: vm.label
                        maximumLength: 64
                        onAccepted: (vm.isUrl ? urlField : intervalField).forceActiveFocus()
                    }
                    Label { visible: page.nameError !== ""; text: page.nameError; color: Theme.error; font.pixelSize: Theme.bodySmall }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    visible: vm.isUrl
                    spacing: 2
                    // One to five lines high; a longer address scrolls inside.
                    ScrollView {
                        id: urlBox
                        objectName: "profileUrlBox"
                        readonly property real lineHeight: urlField.contentHeight / Math.max(1, urlField.lineCount)
                        Layout.fillWidth: true
                        Layout.preferredHeight: Math.min(urlField.implicitHeight,
                                                         urlField.topPadding + urlField.bottomPadding + 5 * lineHeight)
                        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
                        OutlinedTextArea {
                            id: urlField
                            objectName: "profileUrlField"
                            label: qsTrId("url")
                            error: page.urlError !== ""
                            text: vm.url
                            wrapMode: TextEdit.WrapAnywhere
                            inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
                            onTextChanged: if (length > 2048) remove(2048, length)
                        }
                    }
                    Label { visible: page.urlError !== ""; text: page.urlError; color: Theme.error; font.pixelSize: Theme.bodySmall }
                }
                RowLayout {
                    Layout.fillWidth: true
                    Label { Layout.fillWidth: true; text: qsTrId("autoUpdate"); color: Theme.onSurface; font.pixelSize: Theme.bodyLarge }
                    Switch { id: autoSwitch; objectName: "autoUpdateSwitch"; checked: vm.autoUpdate }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    visible: autoSwitch.checked
                    spacing: 2
                    OutlinedTextField {
                        id: intervalField
                        objectName: "intervalField"
                        Layout.fillWidth: true
                        label: qsTrId("autoUpdateInterval")
                        error: page.intervalError !== ""
                        text: vm.interval
                        maximumLength: 10
                        validator: RegularExpressionValidator { regularExpression: /[0-9]*/ }
                    }
                    Label { visible: page.intervalError !== ""; text: page.intervalError; color: Theme.error; font.pixelSize: Theme.bodySmall }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    visible: vm.hasFile
                    spacing: 6
                    Label { text: qsTrId("profile"); color: Theme.onSurface; font.pixelSize: Theme.bodyLarge }
                    Label { objectName: "fileInfo"; text: vm.fileText; color: Theme.onSurfaceVariant; font.pixelSize: Theme.bodyMedium }
                    ActionWrap {
                        objectName: "fileChips"
                        Layout.fillWidth: true
                        spacing: 12
                        runSpacing: 6
                        CommonChip {
                            objectName: "editConfigChip"
                            label: qsTrId("edit")
                            iconName: "edit"
                            onTapped: page.openEditor()
                        }
                        CommonChip {
                            objectName: "uploadConfigChip"
                            label: qsTrId("uploadFile")
                            iconName: "upload"
                            onTapped: vm.upload()
                        }
                    }
                }
            }
        }
    }

    RoundButton {
        objectName: "saveProfileButton"
        ReturnKey.clicks: true
        parent: page
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        radius: Theme.fabRadius
        // Reached with Tab: the ring, as on every other button.
        FocusRing { shown: parent.visualFocus; radius: parent.radius }
        Material.background: Theme.primaryContainer
        Material.foreground: Theme.onPrimaryContainer
        leftPadding: 16
        rightPadding: 20
        contentItem: Row {
            spacing: 8
            Icon { name: "save"; color: Theme.onPrimaryContainer; anchors.verticalCenter: parent.verticalCenter }
            Label { text: qsTrId("save"); color: Theme.onPrimaryContainer; font.pixelSize: Theme.labelLarge; anchors.verticalCenter: parent.verticalCenter }
        }
        onClicked: page.save()
    }

    Component {
        id: editorSheet
        CodeEditorView {
            id: codeEditor
            // The sheet opens at once; the text follows once it is read.
            loading: true
            onSave: function (title, text) {
                page.checkingEditor = codeEditor
                vm.checkText(text)
            }
            // Taken in once the blurred page behind the sheet is on the
            // screen (the file is read after the sheet's first frame): a
            // text of megabytes is laid out in a frame of its own.
            property string readText: ""
            property bool textDue: false
            readonly property bool backdropSettled: !codeEditor.sheet || codeEditor.sheet.backdropSettled !== false
            function takeText() {
                if (!textDue || !backdropSettled)
                    return
                textDue = false
                codeEditor.text = codeEditor.readText
                codeEditor.readText = ""
                codeEditor.loading = false
            }
            onBackdropSettledChanged: takeText()
            Connections {
                target: vm
                function onConfigTextRead(text) {
                    codeEditor.readText = text
                    codeEditor.textDue = true
                    codeEditor.takeText()
                }
            }
            // Read once the sheet's first frame is on the screen: reading
            // and decoding megabytes beside that frame slows it, and the
            // text waits for the backdrop anyway.
            FrameWait {
                id: readFrame
                onPassed: vm.readConfigText()
            }
            Component.onCompleted: readFrame.start()
        }
    }
}
