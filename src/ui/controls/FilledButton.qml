import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Quorvel.Controls

// The one button of the interface, Material 3's common buttons drawn from the
// scheme: `kind` "filled" (primary with its on-primary label), "tonal"
// (secondary container with its own label colour) or "text" (no container, a
// primary label). Labels stay as written (sentence case): Qt's Material style
// here is Material 2, which upper-cases every button, paints a grey raised
// container that ignores the scheme and writes a fixed white on a highlighted
// one that vanishes on the light primary of a dark scheme. `TonalButton` and
// `TextButton` only set the kind; `compact` is the dense form for toolbars
// and rows; `iconName` puts a glyph before the label, `busyIcon` a spinner in
// its place.
T.Button {
    id: control
    property string kind: "filled"
    property bool compact: false
    property string iconName
    property bool busyIcon: false
    // A page may give its own pair (a status colour) in place of the kind's.
    property color containerColor: !enabled ? (kind === "text" ? "transparent" : Theme.alpha(Theme.onSurface, 31))
                                          : kind === "filled" ? Theme.primary
                                          : kind === "tonal" ? Theme.secondaryContainer : "transparent"
    property color labelColor: !enabled ? Theme.alpha(Theme.onSurface, 97)
                                      : kind === "filled" ? Theme.onPrimary
                                      : kind === "tonal" ? Theme.onSecondaryContainer : Theme.primary
    readonly property bool hasGlyph: busyIcon || iconName.length > 0

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
    topInset: compact ? 0 : 4
    bottomInset: compact ? 0 : 4
    topPadding: topInset
    bottomPadding: bottomInset
    leftPadding: compact ? 8 : kind === "text" ? 12 : hasGlyph ? 16 : 24
    rightPadding: compact ? 8 : kind === "text" ? (hasGlyph ? 16 : 12) : 24
    spacing: 8
    font.pixelSize: Theme.labelLarge
    font.weight: Font.Medium
    font.capitalization: Font.MixedCase
    hoverEnabled: true

    // Return and keypad Enter press it as Space does.
    ReturnKey.clicks: true

    // Centred, so a button made wider than its label (a full-width action)
    // keeps the label in its middle.
    contentItem: Item {
        implicitWidth: glyphAndLabel.implicitWidth
        implicitHeight: glyphAndLabel.implicitHeight
        Row {
            id: glyphAndLabel
            anchors.centerIn: parent
            spacing: control.spacing
            BusyIndicator {
                visible: control.busyIcon
                width: 18
                height: 18
                padding: 0
                anchors.verticalCenter: parent.verticalCenter
                running: visible
            }
            Icon {
                visible: !control.busyIcon && control.iconName.length > 0
                name: control.iconName
                size: 18
                color: control.labelColor
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                objectName: "filledButtonLabel"
                text: control.text
                font: control.font
                color: control.labelColor
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    background: Rectangle {
        objectName: "filledButtonContainer"
        implicitWidth: control.compact ? 48 : 64
        implicitHeight: control.compact ? 32 : 40
        radius: height / 2
        color: control.containerColor
        // The state layer: the label's colour over the container.
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: control.labelColor
            opacity: !control.enabled ? 0 : control.down ? 0.12 : control.hovered || control.visualFocus ? 0.08 : 0
        }
        FocusRing {
            shown: control.visualFocus
            radius: parent.radius
        }
    }
}
