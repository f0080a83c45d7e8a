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
    property var profileId: -1
    title: qsTrId("editGlobalRules")

    RuleListModel { id: rules; kind: "switches"; profileId: sheet.profileId }

    Item {
        width: parent ? parent.width : 360
        implicitHeight: Math.max(240, column.implicitHeight + 32)
        height: Math.max(implicitHeight, parent ? parent.height : 0)
        NullStatus {
            kind: "rule"
            anchors.fill: parent
            visible: rules.count === 0
            label: Msg.args(qsTrId("nullTip"), [qsTrId("rule")])
        }
        Flickable {
            anchors.fill: parent
            visible: rules.count > 0
            contentHeight: column.implicitHeight + 32
            clip: true
            Column {
                id: column
                x: 16
                y: 16
                width: parent.width - 32
                Repeater {
                    model: rules
                    delegate: CardListTile {
                        id: switchRow
                        required property var ruleId
                        required property string line
                        required property bool ruleEnabled
                        required property int index
                        objectName: "ruleSwitch_" + index
                        width: column.width
                        position: ControlMath.itemPosition(index, rules.count)
                        rowAction: () => rules.setEnabled(switchRow.ruleId, !switchRow.ruleEnabled)
                        tileTitle: switchRow.line
                        titleLines: 2
                        titleFamily: "JetBrainsMono"
                        trailing: Switch {
                            checked: switchRow.ruleEnabled
                            onClicked: rules.setEnabled(switchRow.ruleId, checked)
                        }
                    }
                }
            }
        }
    }
}
