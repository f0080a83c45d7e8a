import QtQuick
import QtQuick.Controls
import Quorvel.Controls

// A page stack that tells the frame while a push or pop moves its pages, so
// that a dialog's backdrop opened meanwhile pictures them at rest.
StackView {
    id: stack
    onBusyChanged: Frame.setPageMoving(stack, busy)
}
