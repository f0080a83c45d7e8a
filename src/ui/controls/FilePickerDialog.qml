import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Qt.labs.folderlistmodel
import Quorvel.Controls

// The program's file dialog, to open a file or to save one, in the
// program's own theme (Qt's stand-in dialog where the desktop has none is
// drawn in a light theme and labels its save button "Open"). The folder
// row and the list both show `folder`, the one folder the dialog is in:
// FolderListModel does not always tell when its own folder changed, so
// nothing reads the folder back from it. Saving proposes a file name (`selectedFile`) in a folder
// (`currentFolder`, or the selected file's); the answer is the chosen
// file's URL once, or undefined when the dialog was dismissed.
CommonDialog {
    id: picker
    objectName: "filePicker"
    // QtQuick.Dialogs' FileDialog values: 0 opens a file, 2 saves one.
    property int fileMode: 0
    property url currentFolder
    property url selectedFile
    // "Images (*.png *.jpg)": the first filter's patterns narrow the list.
    property var nameFilters: []
    readonly property bool saving: fileMode === 2
    property url folder
    // The folder above, or "" at the root.
    readonly property string parentFolder: {
        const text = folder.toString().replace(/\/$/, "")
        const cut = text.lastIndexOf("/")
        return cut > "file://".length ? text.substring(0, cut) : (text.length > "file://".length ? "file:///" : "")
    }
    // The file name typed or tapped (the last part of the answer).
    property string fileName: ""

    title: saving ? qsTrId("saveFile") : qsTrId("openFile")
    // Wider than a question: names and a path need the room.
    contentWidth: Math.max(0, Math.min((Overlay.overlay ? Overlay.overlay.width : 520) - 40 - leftPadding - rightPadding,
                                       480))

    function folderOf(url) {
        const text = url.toString()
        return text.substring(0, text.lastIndexOf("/"))
    }
    function nameOf(url) {
        const text = url.toString()
        return decodeURIComponent(text.substring(text.lastIndexOf("/") + 1))
    }
    function localPath(url) {
        const text = url.toString()
        return text.startsWith("file://") ? decodeURIComponent(text.substring(7)) : text
    }
    function openFolder(url) {
        folder = url
        list.currentIndex = -1
        if (!saving)
            fileName = ""
    }
    // The chosen file: the folder shown and the name chosen in it.
    function chosen() {
        return fileName.length > 0 ? folder.toString().replace(/\/$/, "") + "/" + encodeURIComponent(fileName) : ""
    }
    function acceptChoice() {
        const url = chosen()
        if (url.length > 0)
            answer(url)
    }

    onSelectedFileChanged: if (selectedFile.toString().length > 0) {
        openFolder(folderOf(selectedFile))
        fileName = nameOf(selectedFile)
    }
    Component.onCompleted: {
        if (selectedFile.toString().length > 0) {
            folder = folderOf(selectedFile)
            fileName = nameOf(selectedFile)
        } else if (currentFolder.toString().length > 0) {
            folder = currentFolder
        }
    }

    FolderListModel {
        id: folders
        folder: picker.folder
        showDirsFirst: true
        showDotAndDotDot: false
        sortCaseSensitive: false
        nameFilters: {
            const filter = picker.nameFilters.length > 0 ? String(picker.nameFilters[0]) : ""
            const globs = filter.match(/\(([^)]*)\)/)
            return globs ? globs[1].split(" ").filter(g => g.length > 0 && g !== "*") : []
        }
    }

    RowLayout {
        id: pathRow
        Layout.fillWidth: true
        spacing: 4
        ToolButton {
            objectName: "filePickerUp"
            ReturnKey.clicks: true
            enabled: picker.parentFolder.length > 0
            contentItem: Icon { name: "arrow_upward"; color: Theme.onSurfaceVariant }
            onClicked: picker.openFolder(picker.parentFolder)
        }
        Label {
            objectName: "filePickerPath"
            Layout.fillWidth: true
            text: picker.localPath(picker.folder)
            elide: Text.ElideLeft
            color: Theme.onSurfaceVariant
            font.pixelSize: Theme.bodyMedium
        }
    }
    ListView {
        id: list
        objectName: "filePickerList"
        Layout.fillWidth: true
        // What the folder row and the name field leave of the content's
        // room: the name field stays whole in the lowest window.
        Layout.preferredHeight: Math.max(48, Math.min(320, picker.contentRoom - pathRow.implicitHeight
                                                      - (nameField.visible ? nameField.implicitHeight + 8 : 0) - 8))
        clip: true
        model: folders
        currentIndex: -1
        // The list has the keyboard as the dialog opens, and Tab comes back
        // to it; with the focus, Up and Down move its current row (marked
        // as the shared list row marks its focus, a file row chosen as a
        // tap would) and Return or keypad Enter do what a double-click
        // does. The first row is marked as the focus arrives, not chosen.
        // Without the focus the keys scroll the list (`ScrollKeys`) and the
        // rows show the chosen file alone.
        focus: true
        activeFocusOnTab: true
        keyNavigationEnabled: true
        property bool marking: false
        function markFirst() {
            if (!activeFocus || currentIndex >= 0 || count === 0)
                return
            marking = true
            currentIndex = 0
            marking = false
        }
        onActiveFocusChanged: markFirst()
        onCountChanged: markFirst()
        onCurrentIndexChanged: if (activeFocus && !marking && currentIndex >= 0 && !picker.saving
                                       && !folders.get(currentIndex, "fileIsDir"))
            picker.fileName = folders.get(currentIndex, "fileName")
        Keys.onReturnPressed: event => list.activateCurrent(event)
        Keys.onEnterPressed: event => list.activateCurrent(event)
        function activateCurrent(event) {
            if (event.isAutoRepeat || event.modifiers & (Qt.ControlModifier | Qt.AltModifier | Qt.MetaModifier)) {
                event.accepted = false
                return
            }
            if (currentIndex < 0 || currentIndex >= count)
                return
            if (folders.get(currentIndex, "fileIsDir")) {
                picker.openFolder(folders.get(currentIndex, "fileUrl"))
            } else {
                picker.fileName = folders.get(currentIndex, "fileName")
                picker.acceptChoice()
            }
        }
        ScrollBar.vertical: ScrollBarWrapper {}
        delegate: ItemDelegate {
            id: row
            required property int index
            required property string fileName
            required property url fileUrl
            required property bool fileIsDir
            width: ListView.view.width
            highlighted: !fileIsDir && row.fileName === picker.fileName
            Rectangle {
                objectName: "filePickerFocusLayer"
                anchors.fill: parent
                visible: row.ListView.isCurrentItem && list.activeFocus
                color: Theme.alpha(Theme.onSurface, 26)
            }
            contentItem: RowLayout {
                spacing: 12
                Icon {
                    name: row.fileIsDir ? "folder" : "description"
                    color: row.fileIsDir ? Theme.primary : Theme.onSurfaceVariant
                }
                Label {
                    Layout.fillWidth: true
                    text: row.fileName
                    elide: Text.ElideMiddle
                    color: Theme.onSurface
                    font.pixelSize: Theme.bodyLarge
                }
            }
            onClicked: {
                if (row.fileIsDir)
                    picker.openFolder(row.fileUrl)
                else
                    picker.fileName = row.fileName
            }
            onDoubleClicked: if (!row.fileIsDir) picker.acceptChoice()
        }
        Label {
            anchors.centerIn: parent
            visible: folders.status === FolderListModel.Ready && folders.count === 0
            text: qsTrId("noData")
            color: Theme.onSurfaceVariant
            font.pixelSize: Theme.bodyMedium
        }
    }
    OutlinedTextField {
        id: nameField
        objectName: "filePickerName"
        visible: picker.saving
        Layout.fillWidth: true
        label: qsTrId("name")
        text: picker.fileName
        maximumLength: 255
        onTextEdited: picker.fileName = text
        onAccepted: picker.acceptChoice()
    }

    actions: [
        TextButton { objectName: "filePickerCancel"; text: qsTrId("cancel"); onClicked: picker.answer(undefined) },
        TextButton {
            objectName: "filePickerAccept"
            text: picker.saving ? qsTrId("save") : qsTrId("open")
            enabled: picker.fileName.length > 0 && picker.fileName.indexOf("/") < 0
            onClicked: picker.acceptChoice()
        }
    ]
}
