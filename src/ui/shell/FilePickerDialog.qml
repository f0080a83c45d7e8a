import QtQuick
import QtQuick.Dialogs

// The system's file dialog for one pick; answers the chosen file's URL once,
// or undefined when the user cancelled.
FileDialog {
    id: picker
    objectName: "filePicker"
    signal answered(var result)
    property bool done: false

    function answer(result) {
        if (done)
            return
        done = true
        answered(result)
    }

    onAccepted: answer(selectedFile.toString())
    onRejected: answer(undefined)
}
