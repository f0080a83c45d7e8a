import QtQuick
import QtQuick.Controls
import Quorvel.Controls
import Quorvel.Pages.Proxies

// The proxies style settings: layout type, sort, column density, card size
// and, in the list layout, the group icon style. A tap takes effect at once.
SheetScaffold {
    id: sheet
    property var model
    title: qsTrId("settings")

    component Options: TitledSection {
        id: section
        // Inline components do not see the sheet's ids.
        property var model
        property string field
        property string current
        // [value, label key, icon]
        property var options: []
        width: parent ? parent.width - 32 : 0
        x: 16
        Repeater {
            model: section.options
            OptionTile {
                required property var modelData
                objectName: "option_" + section.field + "_" + modelData[0]
                label: qsTrId(modelData[1])
                iconName: modelData[2] || ""
                selected: section.current === modelData[0]
                tapAction: () => section.model.setStyle(section.field, modelData[0])
            }
        }
    }

    Flickable {
        objectName: "proxiesStyleList"
        anchors.fill: parent
        contentHeight: column.implicitHeight + 32
        clip: true
        ScrollBar.vertical: ScrollBarWrapper {}
        Column {
            id: column
            width: parent.width
            spacing: 16
            Options {
                model: sheet.model
                title: qsTrId("style"); field: "type"; current: sheet.model.isTab ? "tab" : "list"
                options: [["tab", "tab", "view_carousel"], ["list", "list", "view_list"]]
            }
            Options {
                model: sheet.model
                title: qsTrId("sort"); field: "sortType"; current: sheet.model.sortType
                options: [["none", "defaultText", "sort"], ["delay", "delay", "network_ping"],
                          ["name", "name", "sort_by_alpha"]]
            }
            Options {
                model: sheet.model
                title: qsTrId("layout"); field: "layout"; current: sheet.model.layout
                options: [["loose", "loose"], ["standard", "standard"], ["tight", "tight"]]
            }
            Options {
                model: sheet.model
                title: qsTrId("size"); field: "cardType"; current: sheet.model.cardType
                options: [["expand", "expand"], ["shrink", "shrink"], ["min", "min"]]
            }
            Options {
                model: sheet.model
                visible: !sheet.model.isTab
                title: qsTrId("iconStyle"); field: "iconStyle"; current: sheet.model.iconStyle
                options: [["none", "none"], ["standard", "standard"], ["icon", "onlyIcon"]]
            }
        }
    }
}
