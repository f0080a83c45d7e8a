import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Pages.Rules

// The global rules for one profile: each switch says whether the profile
// uses that global rule; off leaves it out of this profile's configuration.
SheetScaffold {
    id: sheet
    objectName: "disabledRulesSheet"
    property string profileId: ""
    title: qsTrId("editGlobalRules")

    RuleListModel { id: rules; kind: "switches"; profileId: sheet.profileId }

    Item {
        width: parent ? parent.width : 360
        implicitHeight: Math.max(240, column.contentHeight + 32)
        height: Math.max(implicitHeight, parent ? parent.height : 0)
        NullStatus {
            kind: "rule"
            anchors.fill: parent
            visible: rules.count === 0
            label: Msg.args(qsTrId("nullTipOne"), [qsTrId("rule")])
        }
        ListView {
            id: column
            objectName: "ruleSwitchList"
            anchors.fill: parent
            visible: rules.count > 0
            topMargin: 16
            bottomMargin: 16
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            reuseItems: true
            ScrollBar.vertical: ScrollBarWrapper {}
            model: rules
            delegate: CardListTile {
                id: switchRow
                required property string ruleId
                required property string line
                required property bool ruleEnabled
                required property int index
                objectName: "ruleSwitch_" + index
                x: 16
                width: column.width - 32
                position: ControlMath.itemPosition(index, rules.count)
                rowAction: () => rules.setEnabled(switchRow.ruleId, !switchRow.ruleEnabled)
                tileTitle: switchRow.line
                titleLines: 2
                titleFamily: "JetBrains Mono"
                trailing: Switch {
                    checked: switchRow.ruleEnabled
                    onClicked: rules.setEnabled(switchRow.ruleId, checked)
                }
            }
        }
    }
}
