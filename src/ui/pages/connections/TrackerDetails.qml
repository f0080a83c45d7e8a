pragma Singleton
import QtQuick

// The detail sheet's component, made once for the program. A component made
// in a row would make the sheet in the row's context: a list that reuses its
// rows destroys a row it set aside (when it is resized, say) while the
// row's details may still be open, and every binding of the sheet would die
// with it, leaving the sheet unable to follow its width. Made from its file,
// as naming the type here would make the sheet and this singleton import
// each other; parented to the singleton, as a property does not keep it
// from the collector.
QtObject {
    id: details
    readonly property Component sheet: Qt.createComponent(Qt.resolvedUrl("TrackerDetailSheet.qml"),
                                                          Component.PreferSynchronous, details)
}
