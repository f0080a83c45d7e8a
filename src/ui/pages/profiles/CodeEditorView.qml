import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Pages.Profiles

// The code editor of configurations and scripts: highlighted text with line
// numbers, search, undo and redo, a context menu and, for scripts, imports.
// Save hands (title, text) to `saveHandler`, or without one closes with the
// text; leaving with changes asks `closeQuestion` first. Without a save
// (`readOnly`) it only shows the text.
SheetScaffold {
    id: sheet
    objectName: "codeEditorView"
    property string text: ""
    property bool readOnly: false
    property bool loading: false
    property bool titleEditable: false
    property bool allowImport: false
    property string language: "yaml"
    property string closeQuestion: "hasCacheChange"
    // Save with (title, text); none: Save hands the text back.
    property var saveHandler: null
    readonly property alias model: doc
    readonly property alias editor: edit
    property bool searching: false

    function saveNow() {
        if (saveHandler)
            saveHandler(titleField.text, doc.text())
        else if (sheet.sheet)
            sheet.sheet.close(doc.text())
    }
    function showSearch() {
        searching = true
        findField.forceActiveFocus()
        findField.selectAll()
    }
    function importFromUrl() {
        Dialogs.input(sheet, {
            "title": qsTrId("import"), "labelText": qsTrId("url"), "value": "", "maxLength": 2048,
            "validator": t => doc.urlError(t)
        }, function (url) { if (url) doc.importUrl(url) })
    }
    function revealMatch(start, end) {
        edit.select(start, end)
        const r = edit.positionToRectangle(start)
        if (r.y < flick.contentY || r.y + r.height > flick.contentY + flick.height)
            flick.contentY = Math.max(0, Math.min(r.y - flick.height / 3, flick.contentHeight - flick.height))
        if (r.x < flick.contentX || r.x > flick.contentX + flick.width - 24)
            flick.contentX = Math.max(0, r.x - flick.width / 3)
    }

    onTextChanged: doc.load(text)
    Component.onCompleted: {
        doc.setOriginalTitle(sheet.title)
        doc.load(sheet.text)
        // Leaving goes through here (the scaffold's back).
        sheet["onBack"] = function () {
            if (sheet.readOnly || !doc.changed) {
                if (sheet.sheet) sheet.sheet.close(undefined)
                return
            }
            Dialogs.message(sheet, { "title": sheet.title, "message": qsTrId(sheet.closeQuestion),
                                     "cancelText": qsTrId("cancel") }, function (yes) {
                if (yes === true)
                    sheet.saveNow()
                else if (sheet.sheet)
                    sheet.sheet.close(undefined)
            })
        }
    }

    CodeEditorModel {
        id: doc
        document: edit.textDocument
        language: sheet.language
        title: titleField.text
        colors: ({ "key": Theme.primary, "string": Theme.tertiary, "number": Theme.secondary,
                   "keyword": Theme.error, "comment": Theme.outline, "anchor": Theme.secondary })
        onMatchSelected: (start, end) => sheet.revealMatch(start, end)
    }
    Connections {
        target: doc
        function onImportFailed(message) { UiContext.showCommonMessage(message) }
    }

    actions: [
        ToolButton {
            objectName: "codeEditorSave"
            visible: !sheet.readOnly
            enabled: doc.changed
            contentItem: Icon { name: "save"; color: parent.enabled ? Theme.onSurfaceVariant : Theme.outline }
            onClicked: sheet.saveNow()
        },
        ToolButton {
            id: menuButton
            objectName: "codeEditorMenu"
            contentItem: Icon { name: "more_vert"; color: Theme.onSurfaceVariant }
            onClicked: barMenu.openAt(menuButton)
        }
    ]

    CommonPopupMenu {
        id: barMenu
        menuWidth: 200
        items: sheet.allowImport && !sheet.readOnly ? [searchItem, undoItem, redoItem, fetchItem]
                                                     : [searchItem, undoItem, redoItem]
    }
    MenuItemSpec { id: searchItem; label: qsTrId("search"); icon: "search"; action: () => sheet.showSearch() }
    MenuItemSpec { id: undoItem; label: qsTrId("undo"); icon: "undo"; action: doc.canUndo ? () => doc.undo() : null }
    MenuItemSpec { id: redoItem; label: qsTrId("redo"); icon: "redo"; action: doc.canRedo ? () => doc.redo() : null }
    MenuItemSpec {
        id: fetchItem; label: qsTrId("externalFetch"); icon: "cloud_download"
        MenuItemSpec { label: qsTrId("importUrl"); icon: "link"; action: () => sheet.importFromUrl() }
        MenuItemSpec { label: qsTrId("importFile"); icon: "file_open"; action: () => doc.importFile() }
    }

    CommonPopupMenu { id: contextMenu; menuWidth: 200 }
    property var contextSpecs: ({ "copy": copySpec, "paste": pasteSpec, "cut": cutSpec, "selectAll": selectAllSpec })
    MenuItemSpec { id: copySpec; label: qsTrId("copy"); icon: "content_copy"; action: () => edit.copy() }
    MenuItemSpec { id: pasteSpec; label: qsTrId("paste"); icon: "content_paste"; action: () => edit.paste() }
    MenuItemSpec { id: cutSpec; label: qsTrId("cut"); icon: "content_cut"; action: () => edit.cut() }
    MenuItemSpec { id: selectAllSpec; label: qsTrId("selectAll"); icon: "select_all"; action: () => edit.selectAll() }
    function openContextMenu(x, y) {
        const all = edit.selectionStart === 0 && edit.selectionEnd === edit.length
        const keys = doc.menuEntries(edit.selectedText.length > 0, sheet.readOnly, all)
        if (keys.length === 0)
            return
        contextMenu.items = keys.map(k => sheet.contextSpecs[k])
        contextMenu.openAt(edit, Qt.point(x - 48 + 200, y + 8))
    }

    Item {
        width: parent ? parent.width : 360
        implicitHeight: 480
        height: parent && parent.height > 200 ? parent.height : implicitHeight

        TextField {
            id: titleField
            objectName: "codeEditorTitle"
            visible: sheet.titleEditable
            x: 16
            width: parent.width - 32
            height: visible ? implicitHeight : 0
            text: sheet.title
            placeholderText: qsTrId("unnamed")
            maximumLength: 64
        }

        // The find panel: one row, or two on a narrow window.
        Item {
            id: findPanel
            objectName: "codeEditorFind"
            readonly property bool compact: width < 560
            visible: sheet.searching
            y: titleField.height
            x: 16
            width: parent.width - 32
            height: visible ? (compact ? 104 + 8 : 52 + 8) : 0

            RowLayout {
                id: findFieldRow
                x: 0
                y: findPanel.compact ? 52 + 12 - 8 : 4
                width: findPanel.compact ? findPanel.width : Math.min(360, findPanel.width / 2)
                spacing: 8
                TextField {
                    id: findField
                    objectName: "codeEditorFindField"
                    Layout.fillWidth: true
                    maximumLength: 256
                    placeholderText: qsTrId("search")
                    onTextChanged: doc.findText = text
                    onAccepted: doc.nextMatch()
                }
                ToolButton {
                    objectName: "codeEditorCase"
                    text: "Aa"
                    checkable: true
                    checked: doc.caseSensitive
                    onToggled: doc.caseSensitive = checked
                }
                ToolButton {
                    objectName: "codeEditorRegex"
                    text: ".*"
                    checkable: true
                    checked: doc.regex
                    onToggled: doc.regex = checked
                }
                Item { implicitWidth: 4 }
            }
            RowLayout {
                x: findPanel.compact ? 0 : findFieldRow.width + 12
                y: 4
                width: findPanel.width - x
                height: 52
                spacing: 2
                Label {
                    objectName: "codeEditorMatches"
                    text: doc.matchText
                    color: Theme.onSurfaceVariant
                    font.pixelSize: Theme.bodyMedium
                }
                Item { Layout.fillWidth: true }
                ToolButton {
                    contentItem: Icon { name: "keyboard_arrow_up"; color: Theme.onSurfaceVariant }
                    onClicked: doc.previousMatch()
                }
                ToolButton {
                    contentItem: Icon { name: "keyboard_arrow_down"; color: Theme.onSurfaceVariant }
                    onClicked: doc.nextMatch()
                }
                Item { implicitWidth: 2 }
                RoundButton {
                    flat: false
                    Material.background: Theme.secondaryContainer
                    contentItem: Icon { name: "close"; color: Theme.onSecondaryContainer }
                    onClicked: sheet.searching = false
                }
            }
        }

        Rectangle {
            id: codeArea
            y: titleField.height + findPanel.height
            width: parent.width
            height: parent.height - y
            color: Theme.surfaceContainerLowest
            clip: true

            FontMetrics { id: metrics; font: edit.font }
            // Lines are one height each (no wrap): the text's height over its lines.
            readonly property real lineHeight: doc.lineCount > 0 && edit.contentHeight > 0
                                               ? edit.contentHeight / doc.lineCount : Math.max(1, metrics.height)
            readonly property int firstLine: Math.floor(flick.contentY / lineHeight)
            readonly property int shownLines: Math.ceil(flick.height / lineHeight) + 1
            onFirstLineChanged: doc.setVisibleLines(firstLine, firstLine + shownLines)
            onShownLinesChanged: doc.setVisibleLines(firstLine, firstLine + shownLines)

            // Line numbers of the lines on screen only.
            Rectangle {
                id: gutter
                width: metrics.advanceWidth(String(doc.lineCount)) + 24
                height: parent.height
                color: Theme.surfaceContainerLow
                Repeater {
                    model: Math.max(0, Math.min(codeArea.shownLines, doc.lineCount - codeArea.firstLine))
                    delegate: Text {
                        required property int index
                        readonly property int line: codeArea.firstLine + index
                        x: 8
                        width: gutter.width - 16
                        y: edit.topPadding + line * codeArea.lineHeight - flick.contentY
                        horizontalAlignment: Text.AlignRight
                        text: String(line + 1)
                        font: edit.font
                        color: Theme.outline
                    }
                }
            }

            Flickable {
                id: flick
                x: gutter.width
                width: parent.width - x
                height: parent.height
                contentWidth: edit.width
                contentHeight: edit.height
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                ScrollBar.horizontal: ScrollBar {}

                TextEdit {
                    id: edit
                    objectName: "codeEditorText"
                    width: Math.max(implicitWidth, flick.width)
                    height: Math.max(implicitHeight, flick.height)
                    leftPadding: 8
                    rightPadding: 16
                    topPadding: 4
                    bottomPadding: 24
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.NoWrap
                    font.family: "monospace"
                    font.pixelSize: Theme.bodyMedium
                    color: Theme.onSurface
                    selectionColor: Theme.primaryContainer
                    selectedTextColor: Theme.onPrimaryContainer
                    selectByMouse: true
                    persistentSelection: true
                    // The preview shows what would run; typing there would only mislead.
                    readOnly: sheet.readOnly
                    onCursorRectangleChanged: {
                        const r = cursorRectangle
                        if (r.y < flick.contentY)
                            flick.contentY = r.y
                        else if (r.y + r.height > flick.contentY + flick.height)
                            flick.contentY = r.y + r.height - flick.height
                    }
                    MouseArea {
                        anchors.fill: parent
                        acceptedButtons: Qt.RightButton
                        cursorShape: Qt.IBeamCursor
                        onClicked: mouse => sheet.openContextMenu(mouse.x, mouse.y)
                    }
                }
            }

            // While the text is still being made.
            Rectangle {
                anchors.fill: parent
                visible: sheet.loading
                color: Theme.surface
                BusyIndicator {
                    anchors.centerIn: parent
                    width: 200
                    height: 200
                    running: parent.visible
                }
            }
        }
    }
    Keys.onPressed: event => {
        if ((event.modifiers & Qt.ControlModifier) && event.key === Qt.Key_F) {
            sheet.showSearch()
            event.accepted = true
        }
    }
}
