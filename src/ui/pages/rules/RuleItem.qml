import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Pages.Rules

// One rule of a list: its type, its content (or rule set) and, at the end,
// its target (or sub-rule) coloured by `look`, with a warning button when
// the target is invalid; a check box at the end of the row. A tap selects
// in selection mode and edits otherwise.
CardListTile {
    id: item
    property string ruleId
    property var listModel
    property string typeName
    property string detail
    property string target
    property string look: "plain"
    property bool ruleSelected: false
    property bool selectionMode: false
    signal selectToggled()
    signal edit()
    signal warningPressed()

    // DIRECT green and REJECT orange at the tone the scheme's accents have,
    // so they read as text on the row in a light and a dark theme alike.
    readonly property color targetColor: look === "direct" ? ControlMath.statusText("#4CAF50", Theme.primary, Theme.dark)
                                       : look === "reject" ? ControlMath.statusText("#FF9800", Theme.primary, Theme.dark)
                                       : look === "invalid" ? Theme.error : Theme.tertiary
    rowAction: () => selectionMode ? item.selectToggled() : item.edit()

    tileTitle: item.typeName
    titleFamily: "JetBrains Mono"
    subtitle: item.detail
    subtitleColor: Theme.alpha(Theme.onSurface, 153)
    trailing: RowLayout {
        spacing: 4
        ToolButton {
            ReturnKey.clicks: true
            visible: item.look === "invalid"
            objectName: "ruleWarning"
            padding: 2
            // As large as its icon: the style's 48-pixel touch target took
            // the room of the rule's type, which was cut beside it.
            implicitWidth: implicitContentWidth + leftPadding + rightPadding
            implicitHeight: implicitContentHeight + topPadding + bottomPadding
            contentItem: Icon { name: "warning"; color: Theme.error; size: 16 * (1 + (Theme.textScale - 1) / 2) }
            onClicked: item.warningPressed()
        }
        // The target: often a group whose name carries emoji.
        EmojiText {
            objectName: "ruleTarget"
            plainText: item.target
            font.family: "JetBrains Mono"
            font.pixelSize: Theme.bodyMedium
            color: item.targetColor
            Layout.maximumWidth: 140
        }
        CheckBox {
            objectName: "ruleCheck"
            checked: item.ruleSelected
            onClicked: item.selectToggled()
        }
    }
}
