import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Pages.Profiles

// The code editor of configurations and scripts: highlighted text with line
// numbers, search, undo and redo, a context menu and, for scripts, imports.
// Save hands (title, text) to `onSave`, or without one closes with the
// text; leaving with changes asks `closeQuestion` first. Without a save
// (`readOnly`) it only shows the text. The text item holds only a window of
// a few hundred lines around the screen (the model moves it while scrolling
// and carries every edit into the whole text), so a configuration of
// megabytes opens and scrolls without stalling. A tap on a fold marker in
// the gutter folds its block (its lines leave the window) or unfolds it.
SheetScaffold {
    id: sheet
    objectName: "codeEditorView"
    // Asks for no width of its own: a side sheet gives it all its caller
    // allows (the window's width for the editor and the preview).
    implicitWidth: 0
    property string text: ""
    property bool readOnly: false
    property bool loading: false
    property bool titleEditable: false
    // The title as edited in the bar (the title given until it is edited).
    property string editedTitle: title
    property bool allowImport: false
    property string language: "yaml"
    property string closeQuestion: "hasCacheChange"
    // The question's title; none: the editor's title.
    property string closeQuestionTitle: ""
    // Save with (title, text); none: Save hands the text back.
    property var onSave: null
    readonly property alias model: doc
    readonly property alias editor: edit
    property bool searching: false
    // Select all selects the whole text, beyond the window the item holds.
    property bool allSelected: false

    function saveNow() {
        if (sheet.onSave)
            sheet.onSave(sheet.editedTitle, doc.text())
        else if (sheet.sheet)
            sheet.sheet.close(doc.text())
    }
    function showSearch() {
        searching = true
        const field = sheet.made(findContent).field
        field.forceActiveFocus()
        field.selectAll()
    }
    // The find panel and the menus are made over the turns after the
    // sheet's first frame; asked for before then, the rest of one is made
    // at once.
    function made(loader) {
        loader.asynchronous = false
        return loader.item
    }
    function importFromUrl() {
        Dialogs.input(sheet, {
            "title": qsTrId("import"), "labelText": qsTrId("url"), "value": "", "maxLength": 2048,
            "validator": t => doc.urlError(t)
        }, function (url) { if (url) doc.importUrl(url) })
    }
    // Selects [start, end) of the whole text and scrolls to it.
    function revealMatch(start, end) {
        doc.reveal(start, end)
        const y = codeArea.lineTop(doc.rowOfLine(doc.lineOfPosition(start), doc.foldRevision))
        if (y < flick.contentY || y + codeArea.lineHeight > flick.contentY + flick.height)
            flick.contentY = Math.max(0, Math.min(y - flick.height / 3, flick.contentHeight - flick.height))
        // Across by the place's column first: a long line is laid out only
        // around the columns shown, the place's among them.
        const column = edit.textMargin + (start - doc.lineStartOf(start)) * metrics.averageCharacterWidth
        if (column < flick.contentX || column > flick.contentX + flick.width - 24)
            flick.contentX = Math.max(0, Math.min(column - flick.width / 3, flick.contentWidth - flick.width))
        doc.lookAt(codeArea.firstColumn(), codeArea.lastColumn(), end, start, false)
        codeArea.showScreen()
        doc.lookAt(codeArea.firstColumn(), codeArea.lastColumn(), end, start, true)
        edit.select(doc.toWindow(start), doc.toWindow(end))
        const r = edit.positionToRectangle(doc.toWindow(start))
        if (r.x < flick.contentX || r.x > flick.contentX + flick.width - 24)
            flick.contentX = Math.max(0, r.x - flick.width / 3)
    }
    // The view stays where it is: the item's cursor goes to the window's
    // end, which following it would scroll to (the margin's lines below
    // the screen), and the next click would land on another line.
    function selectAllText() {
        codeArea.syncing = true
        edit.selectAll()
        codeArea.syncing = false
        allSelected = doc.windowLineCount < doc.lineCount || doc.sliced
    }
    // A selection across a folded block takes in its hidden lines too.
    function copySelection() {
        if (allSelected) doc.copyAll(); else doc.copyRange(doc.fromWindow(edit.selectionStart), doc.fromWindow(edit.selectionEnd))
    }
    function cutSelection() {
        if (allSelected) {
            doc.copyAll(); doc.replaceText(""); allSelected = false
        } else if (doc.spansFold(edit.selectionStart, edit.selectionEnd)) {
            // Nothing hidden is removed unseen: the block opens first.
            doc.reveal(doc.fromWindow(edit.selectionStart), doc.fromWindow(edit.selectionEnd))
        } else {
            edit.cut()
        }
    }

    // The whole text is built on a worker once its first lines are on the
    // screen (`buildHeld`).
    function loadText(text) {
        doc.buildHeld = true
        doc.load(text)
        buildFrame.start()
    }
    FrameWait {
        id: buildFrame
        onPassed: doc.buildHeld = false
    }
    onTextChanged: loadText(text)
    // The sheet presenters hand the title in after the view is complete: the
    // title given is the one a change is measured from.
    onTitleChanged: doc.setOriginalTitle(title)
    Component.onCompleted: {
        doc.setOriginalTitle(sheet.title)
        loadText(sheet.text)
        // Leaving goes through here (the scaffold's back).
        sheet["onBack"] = function () {
            if (sheet.readOnly || !doc.textChangedSinceOpen) {
                if (sheet.sheet) sheet.sheet.close(undefined)
                return
            }
            Dialogs.message(sheet, { "title": sheet.closeQuestionTitle || sheet.title, "message": qsTrId(sheet.closeQuestion),
                                     "cancelText": qsTrId("cancel") }, function (yes) {
                // Dismissing the question (Escape, a press beside it) is no
                // answer: the editor and its text stay.
                if (yes === true)
                    sheet.saveNow()
                else if (yes === false && sheet.sheet)
                    sheet.sheet.close(undefined)
            })
        }
    }

    // An editable title is a field in the bar itself.
    titleItem: titleEditable ? titleFieldComponent : null
    Component {
        id: titleFieldComponent
        TextField {
            objectName: "codeEditorTitle"
            text: sheet.editedTitle
            placeholderText: qsTrId("unnamed")
            maximumLength: 64
            background: null
            leftPadding: sheet.sheetType === Frame.BottomSheet ? 12 : 0
            rightPadding: 0
            topPadding: 0
            bottomPadding: 0
            color: Theme.onSurface
            font.pixelSize: sheet.sheetType === Frame.Page ? Theme.titleLarge : Theme.titleMedium
            onTextEdited: sheet.editedTitle = text
        }
    }

    CodeEditorModel {
        id: doc
        viewDocument: edit.textDocument
        language: sheet.language
        title: sheet.editedTitle
        colors: ({ "key": Theme.primary, "string": Theme.tertiary, "number": Theme.secondary,
                   "keyword": Theme.error, "comment": Theme.outline, "anchor": Theme.secondary })
        onMatchSelected: (start, end) => sheet.revealMatch(start, end)
        onCursorRequested: position => sheet.revealMatch(position, position)
        onWindowChanged: codeArea.takeWindow()
        // A window made before the item's document came (the sheet created
        // with its text) is put in as it comes.
        onDocumentChanged: codeArea.takeWindow()
    }
    Connections {
        target: doc
        function onImportFailed(message) { UiContext.showCommonMessage(message) }
    }

    actions: [
        // The bar's buttons take no focus: the keys stay with the text (or
        // the name) through a press there and the dialogs it opens, which
        // hand the focus back to what held it.
        ToolButton {
            objectName: "codeEditorSave"
            ReturnKey.clicks: true
            focusPolicy: Qt.NoFocus
            visible: !sheet.readOnly
            enabled: doc.changed
            contentItem: Icon { name: "save"; color: parent.enabled ? Theme.onSurfaceVariant : Theme.outline }
            onClicked: sheet.saveNow()
        },
        ToolButton {
            id: menuButton
            objectName: "codeEditorMenu"
            ReturnKey.clicks: true
            focusPolicy: Qt.NoFocus
            contentItem: Icon { name: "more_vert"; color: Theme.onSurfaceVariant }
            onClicked: sheet.made(barMenu).openAt(menuButton)
        }
    ]

    Loader {
        id: barMenu
        asynchronous: true
        sourceComponent: CommonPopupMenu {
            items: sheet.allowImport && !sheet.readOnly ? [searchItem, undoItem, redoItem, fetchItem]
                                                         : [searchItem, undoItem, redoItem]
        }
    }
    MenuItemSpec { id: searchItem; label: qsTrId("search"); icon: "search"; action: () => sheet.showSearch() }
    MenuItemSpec { id: undoItem; label: qsTrId("undo"); icon: "undo"; action: doc.canUndo ? () => doc.undo() : null }
    MenuItemSpec { id: redoItem; label: qsTrId("redo"); icon: "redo"; action: doc.canRedo ? () => doc.redo() : null }
    MenuItemSpec {
        id: fetchItem; label: qsTrId("externalFetch"); icon: "cloud_download"
        MenuItemSpec { label: qsTrId("importUrl"); icon: "link"; action: () => sheet.importFromUrl() }
        MenuItemSpec { label: qsTrId("importFile"); icon: "file_open"; action: () => doc.importFile() }
    }

    Loader {
        id: contextMenu
        asynchronous: true
        sourceComponent: CommonPopupMenu {}
    }
    property var contextSpecs: ({ "copy": copySpec, "paste": pasteSpec, "cut": cutSpec, "selectAll": selectAllSpec })
    MenuItemSpec { id: copySpec; label: qsTrId("copy"); icon: "content_copy"; action: () => sheet.copySelection() }
    MenuItemSpec { id: pasteSpec; label: qsTrId("paste"); icon: "content_paste"; action: () => edit.paste() }
    MenuItemSpec { id: cutSpec; label: qsTrId("cut"); icon: "content_cut"; action: () => sheet.cutSelection() }
    MenuItemSpec { id: selectAllSpec; label: qsTrId("selectAll"); icon: "select_all"; action: () => sheet.selectAllText() }
    function openContextMenu(x, y) {
        const all = sheet.allSelected || (doc.windowLineCount >= doc.lineCount && !doc.sliced
                                          && edit.selectionStart === 0 && edit.selectionEnd === edit.length)
        const keys = doc.menuEntries(edit.selectedText.length > 0, sheet.readOnly, all)
        if (keys.length === 0)
            return
        const menu = sheet.made(contextMenu)
        menu.items = keys.map(k => sheet.contextSpecs[k])
        // Its left edge at the pointer, however wide its entries make it.
        menu.openAt(edit, Qt.point(x - 48 + menu.width, y + 8))
    }

    Item {
        width: parent ? parent.width : 360
        implicitHeight: 480
        height: parent && parent.height > 200 ? parent.height : implicitHeight

        // The find panel: one row in the wide layout, two in the compact one
        // (the layout decides, not the panel's own width).
        Item {
            id: findPanel
            objectName: "codeEditorFind"
            readonly property bool compact: Frame.compact
            visible: sheet.searching
            x: 16
            width: parent.width - 32
            // Not `visible`: the sheet hidden as it closes would take the
            // panel's room away, and the text area's new height would make
            // the gutter's rows all over again just before they go.
            height: sheet.searching ? (compact ? 104 + 8 : 52 + 8) : 0
            // Back (Escape) while searching leaves the search and keeps the
            // editor, as a page's search does.
            PopGuard {
                objectName: "codeEditorFindGuard"
                active: sheet.searching
                handler: function () {
                    sheet.searching = false
                    edit.forceActiveFocus()
                    return false
                }
            }

            Loader {
                id: findContent
                anchors.fill: parent
                asynchronous: true
                sourceComponent: Item {
                    readonly property alias field: findField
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
                            ReturnKey.clicks: true
                            text: "Aa"
                            checkable: true
                            checked: doc.caseSensitive
                            onToggled: doc.caseSensitive = checked
                        }
                        ToolButton {
                            objectName: "codeEditorRegex"
                            ReturnKey.clicks: true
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
                            ReturnKey.clicks: true
                            contentItem: Icon { name: "keyboard_arrow_up"; color: Theme.onSurfaceVariant }
                            onClicked: doc.previousMatch()
                        }
                        ToolButton {
                            ReturnKey.clicks: true
                            contentItem: Icon { name: "keyboard_arrow_down"; color: Theme.onSurfaceVariant }
                            onClicked: doc.nextMatch()
                        }
                        Item { implicitWidth: 2 }
                        RoundButton {
                            ReturnKey.clicks: true
                            flat: false
                            Material.background: Theme.secondaryContainer
                            contentItem: Icon { name: "close"; color: Theme.onSecondaryContainer }
                            onClicked: sheet.searching = false
                        }
                    }
                }
            }
        }

        Rectangle {
            id: codeArea
            y: findPanel.height
            width: parent.width
            height: parent.height - y
            color: Theme.surface
            clip: true

            readonly property real topPad: 4
            FontMetrics { id: metrics; font: edit.font }
            // Lines are one height each (no wrap), measured once on a line of
            // the same face: the window's own height changes in steps while
            // its text is replaced.
            TextEdit {
                id: probe
                visible: false
                textFormat: TextEdit.PlainText
                font: edit.font
                text: "X"
            }
            readonly property real lineHeight: probe.contentHeight > 0 ? probe.contentHeight : Math.max(1, metrics.height)
            // Rows: the lines no folded block hides, one line height each.
            readonly property int firstRow: Math.max(0, Math.floor((flick.contentY - topPad) / lineHeight))
            readonly property int shownLines: Math.ceil(flick.height / lineHeight) + 1
            property bool syncing: false
            function lineTop(row) { return topPad + row * lineHeight }
            // The row a pooled gutter row shows: each keeps its row while it
            // is on the screen, so a scroll by a few rows renumbers only the
            // few that left the screen at one end for the other.
            function poolRow(index) {
                const n = Math.max(1, shownLines)
                return firstRow + ((index - firstRow) % n + n) % n
            }
            // The columns on the screen, from the left of the text.
            function firstColumn() {
                return Math.max(0, Math.floor((flick.contentX - edit.x - edit.textMargin) / metrics.averageCharacterWidth))
            }
            function lastColumn() {
                return firstColumn() + Math.ceil(flick.width / metrics.averageCharacterWidth) + 1
            }
            function anchorPosition() {
                return edit.cursorPosition === edit.selectionStart ? edit.selectionEnd : edit.selectionStart
            }
            // Where a long line shows in part: around the screen's columns,
            // the cursor and the selection.
            function lookAround() {
                if (syncing)
                    return
                doc.lookAt(firstColumn(), lastColumn(), doc.fromWindow(edit.cursorPosition),
                           doc.fromWindow(anchorPosition()), true)
            }
            // The cursor at `cursor` and the selection from `anchor` (places
            // in the whole text), a long line shown around them.
            function placeCursor(cursor, anchor) {
                doc.lookAt(firstColumn(), lastColumn(), cursor, anchor, true)
                edit.select(doc.toWindow(anchor), doc.toWindow(cursor))
            }
            function showScreen() { doc.setVisibleRows(firstRow, firstRow + shownLines) }
            // A press in the room below the lines: the cursor at the end of
            // the nearest line, the keys with the text.
            function focusNearestLine(y) {
                const row = Math.max(0, Math.min(doc.rowCount - 1, Math.floor((y - topPad) / lineHeight)))
                const at = doc.lineEndOf(doc.positionOfLine(doc.lineOfRow(row, doc.foldRevision)))
                edit.forceActiveFocus()
                sheet.allSelected = false
                placeCursor(at, at)
            }
            // After the change, not inside it: moving the window changes the
            // item's text, which these bindings read.
            onFirstRowChanged: Qt.callLater(showScreen)
            onShownLinesChanged: Qt.callLater(showScreen)

            // The model moved the window or changed the text under it: the
            // item takes the new window (only the lines that changed, when
            // it can), keeping the cursor and selection where they were in
            // the whole text.
            property int knownStart: 0
            function takeWindow() {
                if (edit.text === doc.windowText && knownStart === doc.windowStart)
                    return
                const cursor = doc.fromHeldWindow(edit.cursorPosition)
                const anchor = doc.fromHeldWindow(anchorPosition())
                syncing = true
                doc.showWindow()
                knownStart = doc.windowStart
                // A selection reaches only as far as the window; a place
                // a fold now hides is the end of the fold's opening line.
                const c = Math.max(0, Math.min(doc.toWindow(cursor), edit.length))
                const a = Math.max(0, Math.min(doc.toWindow(anchor), edit.length))
                if (sheet.allSelected)
                    edit.selectAll()
                else
                    edit.select(a, c)
                syncing = false
            }

            // Line numbers and fold markers of the rows on screen only,
            // over the text when it is scrolled sideways.
            Rectangle {
                id: gutter
                z: 1
                // The numbers and the fold markers' column (20), wide enough for
                // the last line from the first frame.
                width: metrics.advanceWidth(String(doc.finalLineCount)) + 36
                height: parent.height
                color: Theme.surfaceContainerLow
                // As many rows as the screen holds, whatever the text's
                // length: a jump to the end makes and drops none of them,
                // and a scroll renumbers only the rows that wrap round.
                // Made over the turns after the sheet's first frame, under the
                // cover shown while the text is read: the rows are most of the
                // sheet's objects.
                Loader {
                    anchors.fill: parent
                    asynchronous: true
                    sourceComponent: Repeater {
                        model: codeArea.shownLines
                        delegate: Item {
                            required property int index
                            readonly property int row: codeArea.poolRow(index)
                            readonly property int line: doc.lineOfRow(row, doc.foldRevision)
                            readonly property bool folded: doc.isFolded(line, doc.foldRevision)
                            visible: row < doc.rowCount
                            width: gutter.width
                            height: codeArea.lineHeight
                            y: codeArea.lineTop(row) - flick.contentY
                            Text {
                                x: 4
                                width: parent.width - 24
                                height: parent.height
                                verticalAlignment: Text.AlignVCenter
                                horizontalAlignment: Text.AlignRight
                                text: String(parent.line + 1)
                                font: edit.font
                                color: Theme.outline
                            }
                            Item {
                                objectName: "codeEditorFold"
                                readonly property int line: parent.line
                                readonly property bool folded: parent.folded
                                x: parent.width - 20
                                width: 18
                                height: parent.height
                                visible: folded || doc.foldsAt(parent.line, doc.revision)
                                Icon {
                                    anchors.centerIn: parent
                                    name: parent.folded ? "keyboard_arrow_right" : "keyboard_arrow_down"
                                    size: 14
                                    color: parent.folded ? Theme.primary : Theme.outline
                                }
                                TapHandler { onTapped: doc.toggleFold(parent.line) }
                            }
                        }
                    }
                }
            }

            Flickable {
                id: flick
                x: gutter.width
                width: parent.width - x
                height: parent.height
                // Up to the longest line: the item's width runs past it.
                contentWidth: Math.max(edit.x + edit.linesWidth, flick.width)
                contentHeight: codeArea.lineTop(doc.rowCount) + 24
                boundsBehavior: Flickable.StopAtBounds
                // Until the whole text is in place only its first lines are shown.
                interactive: !doc.building
                ScrollBar.vertical: ScrollBar {}
                ScrollBar.horizontal: ScrollBar {}
                // Its bars are not the shared one: the keys are taken here
                // (the text's own cursor keys first, while it has the focus).
                ScrollKeys { view: flick }
                // The wheel turned with Shift scrolls sideways (a sideways
                // turn or a touchpad's scrolls on its own); a notch moves
                // as far as three lines are high.
                SidewaysWheel {
                    objectName: "codeEditorSidewaysWheel"
                    view: flick
                    notchStep: 3 * codeArea.lineHeight
                }
                // A long line is laid out only around the columns shown.
                onContentXChanged: Qt.callLater(codeArea.lookAround)
                onWidthChanged: Qt.callLater(codeArea.lookAround)

                // After a folded line's text, a mark for its hidden lines; a
                // tap on it unfolds them too.
                // Made over the turns after the sheet's first frame: rarely
                // needed, and none of them shows before a block is folded.
                Loader {
                    z: 1
                    asynchronous: true
                    sourceComponent: Item {
                        Repeater {
                            model: codeArea.shownLines
                            delegate: Rectangle {
                                required property int index
                                readonly property int row: codeArea.poolRow(index)
                                readonly property int line: doc.lineOfRow(row, doc.foldRevision)
                                readonly property rect lineEnd: visible
                                    ? (edit.text, doc.windowStart, edit.positionToRectangle(doc.toWindow(doc.positionOfLine(line + 1) - 1)))
                                    : Qt.rect(0, 0, 0, 0)
                                objectName: "codeEditorFoldedMark"
                                visible: row < doc.rowCount && doc.isFolded(line, doc.foldRevision)
                                x: edit.x + lineEnd.x + 8
                                y: codeArea.lineTop(row) + (codeArea.lineHeight - height) / 2
                                z: 1
                                width: 28
                                height: Math.max(12, codeArea.lineHeight - 6)
                                radius: 4
                                color: Theme.secondaryContainer
                                Text {
                                    anchors.centerIn: parent
                                    text: "\u22ef"
                                    font: edit.font
                                    color: Theme.onSecondaryContainer
                                }
                                TapHandler { onTapped: doc.toggleFold(parent.line) }
                            }
                        }
                    }
                }

                // Under the text item, as large as the view at least: the
                // item is only as high as the window's lines, and a press
                // below them would leave the focus where it was (in the
                // name field above, where a paste would then go).
                Item {
                    z: -1
                    width: Math.max(flick.contentWidth, flick.width)
                    height: Math.max(flick.contentHeight, flick.height)
                    TapHandler {
                        onTapped: (eventPoint, button) => codeArea.focusNearestLine(eventPoint.position.y)
                    }
                }

                TextEdit {
                    id: edit
                    objectName: "codeEditorText"
                    // Every size update of a text item with padding, or whose
                    // implicit width is read, lays out the whole window again
                    // (several times a move of the window, a selection
                    // included): the margin is the document's and the width
                    // comes from the line lengths and the laid-out width. A
                    // change of width lays it out again too, so the width
                    // grows in steps, not with every letter typed.
                    y: codeArea.lineTop(doc.windowFirstRow) - textMargin
                    readonly property real linesWidth: Math.max(doc.longestLine * metrics.averageCharacterWidth + 32,
                                                                contentWidth + 8)
                    width: Math.max(flick.width, Math.ceil(linesWidth / 256) * 256)
                    textMargin: 8
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.NoWrap
                    font.family: doc.fontFamily
                    font.pixelSize: Theme.bodyMedium
                    tabStopDistance: 4 * metrics.averageCharacterWidth
                    color: Theme.onSurface
                    selectionColor: Theme.primaryContainer
                    selectedTextColor: Theme.onPrimaryContainer
                    selectByMouse: true
                    // The keys move the cursor in the preview too (and the
                    // view follows it along a long line).
                    selectByKeyboard: true
                    persistentSelection: true
                    // The preview shows what would run; typing there would only mislead.
                    readOnly: sheet.readOnly || sheet.loading || doc.building
                    onTextChanged: {
                        // The item tells of a window the model put in
                        // only later at times (from a selection made after
                        // it, as an undo's reveal makes): holding the window
                        // as put in is no edit, and never a text typed over
                        // everything, which would replace the whole text
                        // with the window.
                        if (codeArea.syncing || text === doc.windowText)
                            return
                        if (sheet.allSelected) {
                            // Typing over everything replaces everything.
                            sheet.allSelected = false
                            doc.replaceText(text)
                        } else {
                            doc.editWindow(text, cursorPosition)
                        }
                    }
                    // Looked at after the event: typing over everything moves
                    // the selection before the text tells of the change.
                    function checkAllSelected() {
                        if (selectionStart !== 0 || selectionEnd !== length)
                            sheet.allSelected = false
                    }
                    onSelectionStartChanged: if (!codeArea.syncing) Qt.callLater(checkAllSelected)
                    onSelectionEndChanged: if (!codeArea.syncing) Qt.callLater(checkAllSelected)
                    onCursorPositionChanged: if (!codeArea.syncing) Qt.callLater(codeArea.lookAround)
                    // The view follows the cursor moved by typing or the
                    // keys, down and across (lines are not wrapped), once
                    // the text's width has followed the edit too.
                    function followCursor() {
                        if (!activeFocus)
                            return
                        const r = cursorRectangle
                        flick.contentY = doc.offsetShowing(flick.contentY, flick.height, y + r.y, y + r.y + r.height,
                                                           0, Math.max(flick.contentHeight, y + r.y + r.height))
                        flick.contentX = doc.offsetShowing(flick.contentX, flick.width, x + r.x, x + r.x + r.width,
                                                           2 * metrics.averageCharacterWidth, flick.contentWidth)
                    }
                    onCursorRectangleChanged: {
                        if (!codeArea.syncing && activeFocus)
                            Qt.callLater(followCursor)
                    }
                    // Undo and the whole-text selection belong to the whole
                    // text, not to the window the item holds.
                    Keys.onPressed: event => {
                        const ctrl = (event.modifiers & Qt.ControlModifier) !== 0
                        const shift = (event.modifiers & Qt.ShiftModifier) !== 0
                        if (ctrl && (event.key === Qt.Key_Z || event.key === Qt.Key_Y)) {
                            if (event.key === Qt.Key_Y || shift) doc.redo(); else doc.undo()
                        } else if (ctrl && event.key === Qt.Key_A) {
                            sheet.selectAllText()
                        } else if (ctrl && event.key === Qt.Key_C) {
                            sheet.copySelection()
                        } else if (ctrl && event.key === Qt.Key_X && !readOnly) {
                            sheet.cutSelection()
                        } else if (!ctrl && (event.key === Qt.Key_Home || event.key === Qt.Key_End)
                                   && !sheet.allSelected && doc.slicedAt(doc.fromWindow(cursorPosition))) {
                            // A long line shown in part: its own start or end,
                            // not the part's.
                            const at = doc.fromWindow(cursorPosition)
                            const to = event.key === Qt.Key_End ? doc.lineEndOf(at) : doc.lineStartOf(at)
                            codeArea.placeCursor(to, shift ? doc.fromWindow(codeArea.anchorPosition()) : to)
                        } else if (ctrl && (event.key === Qt.Key_Home || event.key === Qt.Key_End)) {
                            const to = event.key === Qt.Key_End ? doc.textLength() : 0
                            sheet.revealMatch(to, to)
                        } else if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && !ctrl && !shift
                                   && !readOnly && selectionStart === selectionEnd && !sheet.allSelected) {
                            // The new line keeps the indentation of the one it breaks.
                            const at = cursorPosition
                            insert(at, doc.lineBreakAt(text, at))
                        } else {
                            return
                        }
                        event.accepted = true
                    }
                    MouseArea {
                        anchors.fill: parent
                        acceptedButtons: Qt.RightButton
                        cursorShape: Qt.IBeamCursor
                        onClicked: mouse => sheet.openContextMenu(mouse.x, mouse.y)
                    }
                }
            }

            // While the text is still being made. The indicator only once
            // that takes a while: most texts arrive while the sheet still
            // slides in, and its first drawing costs a frame of its own.
            Rectangle {
                anchors.fill: parent
                z: 2 // over the gutter too
                visible: sheet.loading
                color: Theme.surface
                Timer {
                    id: slowLoad
                    interval: 400
                    running: sheet.loading
                }
                LoadingIndicator {
                    objectName: "codeEditorBusy"
                    anchors.centerIn: parent
                    width: 200
                    height: 200
                    visible: sheet.loading && !slowLoad.running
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
