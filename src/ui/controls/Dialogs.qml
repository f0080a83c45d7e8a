pragma Singleton
import QtQuick

// Opens the shared dialogs from QML: each opens over the window of
// `context` and calls `onResult` once with its answer (undefined when
// dismissed). Returns the dialog, so a caller or a test can reach it.
QtObject {
    // The item a dialog hangs under, so that it finds the window: a dialog
    // opened from a dialog is given a popup, which is no item; the item
    // showing that popup's content is. (Sheets use `Frame.popupParent`, the
    // same rule, which this singleton cannot import without a cycle.)
    function popupParent(context) {
        if (context && !(context instanceof Item) && context.contentItem instanceof Item)
            return context.contentItem
        return context
    }

    function open(context, file, properties, onResult) {
        const component = Qt.createComponent(Qt.resolvedUrl(file))
        if (component.status !== Component.Ready) {
            console.warn(component.errorString())
            return null
        }
        const dialog = component.createObject(popupParent(context), properties)
        dialog.answered.connect(function (result) {
            if (onResult)
                onResult(result)
            dialog.destroy(500)
        })
        dialog.open()
        return dialog
    }

    // `failures`: [{label, error}], one row each under the title "Tip".
    function failureList(context, failures, onResult) {
        return open(context, "FailureListDialog.qml", { "failures": failures }, onResult)
    }
    // {title, value, labelText, hintText, validator, maxLength, resetValue, checkOnBlur}
    function input(context, options, onResult) {
        return open(context, "InputDialog.qml", options, onResult)
    }
    // {title, withKey, key, value, keyValidator, valueValidator, keyMaxLength, valueMaxLength}
    function entry(context, options, onResult) {
        return open(context, "EntryFormDialog.qml", options, onResult)
    }
    // {title, options, value, textBuilder}
    function singleChoice(context, options, onResult) {
        return open(context, "OptionsDialog.qml", options, onResult)
    }
    // {title, message, confirmText, cancelText}
    function message(context, options, onResult) {
        return open(context, "MessageDialog.qml", options, onResult)
    }
}
