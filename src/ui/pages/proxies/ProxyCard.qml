import QtQuick
import QtQuick.Controls
import Quorvel.Controls
import Quorvel.Pages.Proxies

// One member of a group: its name, its type or description, the delay badge
// and whether it is the group's choice. Its height is fixed per card type so
// the layouts can compute scroll offsets without laying it out.
CommonCard {
    id: card
    property string name
    property string proxyType
    property string desc
    property string delayText
    property int tone: 0 // untested, running, fast, slow, failed
    property bool fixed: false
    property string cardType: "expand"
    property color toneColor
    // The view model's `delayBeat` while the test runs: the running mark
    // turns a step at each beat, only when results come.
    property int beat: 0
    signal testPressed()

    contentPadding: 0

    Item {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        Column {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 0
            EmojiText {
                objectName: "proxyName"
                width: parent.width
                height: (card.cardType === "min" ? 1 : 2) * Theme.bodyMediumHeight
                plainText: card.name
                font.pixelSize: Theme.bodyMedium
                color: card.foreground
                maximumLineCount: card.cardType === "min" ? 1 : 2
                verticalAlignment: Text.AlignVCenter
            }
            Item { width: 1; height: 8 }
            Text {
                visible: card.cardType === "expand"
                width: parent.width
                height: visible ? Theme.bodySmallHeight : 0
                text: card.desc
                font.pixelSize: Theme.bodySmall
                color: card.colors.secondaryForeground
                elide: Text.ElideRight
            }
            Item { visible: card.cardType === "expand"; width: 1; height: visible ? 6 : 0 }
            Item {
                width: parent.width
                height: Math.max(Theme.labelSmallHeight, card.cardType === "expand" ? 0 : Theme.bodySmallHeight)
                Text {
                    visible: card.cardType !== "expand"
                    anchors.left: parent.left
                    anchors.right: badge.left
                    anchors.rightMargin: 4
                    anchors.verticalCenter: parent.verticalCenter
                    text: card.proxyType
                    font.pixelSize: Theme.bodySmall
                    color: card.colors.secondaryForeground
                    elide: Text.ElideRight
                }
                Item {
                    id: badge
                    objectName: "delayBadge"
                    width: card.tone >= 2 ? delayLabel.implicitWidth : Theme.labelSmallHeight
                    height: Theme.labelSmallHeight
                    anchors.verticalCenter: parent.verticalCenter
                    x: card.cardType === "expand" ? 0 : parent.width - width
                    Icon {
                        anchors.centerIn: parent
                        visible: card.tone === 0
                        name: "bolt"
                        size: Theme.labelSmallHeight
                        color: Theme.primary
                    }
                    // A circular mark, turned a step at each beat rather than
                    // spun at every frame: a test of hundreds of nodes would
                    // draw the whole page at every frame while it waits.
                    Icon {
                        objectName: "delayRunningMark"
                        anchors.centerIn: parent
                        visible: card.tone === 1
                        name: "data_usage"
                        size: Theme.labelSmallHeight
                        color: Theme.primary
                        rotation: card.beat * 45
                    }
                    Text {
                        id: delayLabel
                        visible: card.tone >= 2
                        anchors.verticalCenter: parent.verticalCenter
                        text: card.delayText
                        font.pixelSize: Theme.labelSmall
                        color: card.toneColor
                    }
                    MouseArea {
                        anchors.fill: parent
                        enabled: card.tone !== 1
                        onClicked: card.testPressed()
                    }
                }
            }
        }
        Rectangle {
            visible: card.fixed
            width: 8
            height: 8
            radius: 4
            color: Theme.primary
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.topMargin: 8
            anchors.rightMargin: -4
        }
    }
}
