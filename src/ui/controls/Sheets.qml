pragma Singleton
import QtQuick
import QtQuick.Controls
import Quorvel.Controls

// The sheet presenters: the layout decides (C++, `Frame.chooseSheet`)
// whether content opens as a page on the stack of `context`, a bottom sheet
// or a side sheet; the content finds its kind and its close through its
// `SheetScope`. `onClosed` gets the result once (undefined when the sheet
// was dismissed). Each returns the container it opened.
QtObject {
    id: sheets

    // A sheet's component made from its file once for the program, for
    // sheets opened by short-lived items such as a list's rows. A component
    // made in such an item makes the sheet in the item's context: a list
    // that reuses its rows destroys a row it set aside (on a resize, say)
    // while the sheet it opened is still shown, and every binding of the
    // sheet dies with it. Owned by this singleton, as a property alone does
    // not keep a component from the collector.
    property var lasting: ({})
    function lastingComponent(url) {
        const key = url.toString()
        if (!lasting[key])
            lasting[key] = Qt.createComponent(url, Component.PreferSynchronous, sheets)
        return lasting[key]
    }

    // options: {properties, maxWidth, scrollControlled, pageWhenWide}
    function showSheet(context, content, options, onClosed) {
        return present(Frame.Sheet, context, content, options || {}, onClosed)
    }
    function showSheetPage(context, content, options, onClosed) {
        return present(Frame.SheetPage, context, content, options || {}, onClosed)
    }
    function showAdaptiveSheet(context, content, options, onClosed) {
        return present(Frame.AdaptiveSheet, context, content, options || {}, onClosed)
    }

    function present(request, context, content, options, onClosed) {
        // A sheet opened from a dialog or another sheet hangs under the item
        // showing that popup's content: a popup itself has no window.
        context = Frame.popupParent(context)
        const choice = Frame.chooseSheet(request, options.pageWhenWide !== false)
        const properties = options.properties || {}
        if (choice.container === Frame.Page) {
            const stack = Frame.nearestStack(context)
            if (stack)
                return pushPage(stack, content, properties, onClosed)
        }
        if (choice.container === Frame.SideSheet)
            return presentSide(context, content, options, properties, onClosed, request === Frame.SheetPage)
        const component = Qt.createComponent(Qt.resolvedUrl("BottomSheet.qml"))
        if (component.status !== Component.Ready) {
            console.warn(component.errorString())
            return null
        }
        const sheet = component.createObject(context,
            { "scrollControlled": options.scrollControlled === true || choice.content === Frame.Page })
        sheet.scope.sheetType = choice.content
        sheet.scope.contentProperties = properties
        sheet.scope.content = content
        sheet.finished.connect(function (result) { if (onClosed) onClosed(result) })
        sheet.open()
        return sheet
    }

    // The wide layout's sheet: the content sits in a SheetScope that the
    // side sheet loads as it opens; the scope's close dismisses the sheet.
    // Made from its file: naming the type here would make this singleton
    // and the scope import each other. Parented to the singleton: a property
    // does not keep a component alive, and the collector would otherwise
    // take it once the first side sheet is gone, leaving every later one
    // empty.
    readonly property Component sideScope: Qt.createComponent(Qt.resolvedUrl("SheetScope.qml"),
                                                              Component.PreferSynchronous, sheets)
    function presentSide(context, content, options, properties, onClosed, holdsPage) {
        const component = Qt.createComponent(Qt.resolvedUrl("ModalSideSheet.qml"))
        if (component.status !== Component.Ready) {
            console.warn(component.errorString())
            return null
        }
        const sheet = component.createObject(context, {
            "objectName": "sideSheet",
            "maxWidth": Frame.sideSheetMaxWidth(options.maxWidth || 0),
            "holdsPage": holdsPage === true,
            "content": sheets.sideScope
        })
        let done = false
        sheet.finished.connect(function (result) {
            if (done)
                return
            done = true
            if (onClosed)
                onClosed(result)
            sheet.destroy()
        })
        const fill = function () {
            const scope = sheet.scope
            if (!scope || scope.content)
                return
            scope.sheetType = Frame.SideSheet
            scope.inSideSheet = true
            scope.contentProperties = properties
            scope.content = content
            scope.closeHandler = function (value) { sheet.dismiss(value) }
            scope.backdropSettled = Qt.binding(function () { return sheet.backdropSettled })
        }
        // The scope is loaded as the sheet becomes visible.
        sheet.scopeChanged.connect(fill)
        sheet.open()
        fill()
        return sheet
    }

    function pushPage(stack, content, properties, onClosed) {
        const hostComponent = Qt.createComponent(Qt.resolvedUrl("SheetScope.qml"))
        let done = false
        const finish = function (result) {
            if (done)
                return
            done = true
            if (onClosed)
                onClosed(result)
        }
        const host = stack.push(hostComponent, {
            "sheetType": Frame.Page,
            "inSideSheet": stack.holdsSideSheet === true,
            "contentProperties": properties,
            "content": content
        })
        host.closeHandler = function (result) {
            if (stack.currentItem === host)
                stack.pop()
            finish(result)
        }
        // Popped by the page host's back: closed without a result.
        host.StackView.removed.connect(function () { finish(undefined) })
        return host
    }
}
