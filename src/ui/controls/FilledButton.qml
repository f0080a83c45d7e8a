import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Controls.Material
import Quorvel.Controls

// A button filled with the scheme's primary colour. Material's highlighted
// button writes its label in a fixed white in a dark scheme, which vanishes
// on the light primary of a dark scheme (and on the pale one of a light
// scheme): the label here takes the scheme's "on primary" colour instead.
Button {
    id: control
    highlighted: true
    contentItem: IconLabel {
        objectName: "filledButtonLabel"
        spacing: control.spacing
        mirrored: control.mirrored
        display: control.display
        icon: control.icon
        text: control.text
        font: control.font
        color: control.enabled ? Theme.onPrimary : control.Material.hintTextColor
    }
    icon.color: enabled ? Theme.onPrimary : Material.hintTextColor
}
