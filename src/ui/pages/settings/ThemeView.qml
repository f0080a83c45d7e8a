import QtQuick
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel.Controls
import Quorvel.Pages.Settings

// The theme page: mode, seed colours, scheme variant, pure black and text
// scale. Every edit is stored at once and the window follows it.
CommonScaffold {
    id: view
    objectName: "themeView"
    title: qsTrId("theme")

    ThemeViewModel { id: vm }

    Flickable {
        id: flick
        objectName: "themeScroll"
        anchors.fill: parent
        // 32 after the last card.
        contentHeight: column.implicitHeight + 32
        clip: true
        ScrollBar.vertical: ScrollBarWrapper {}

        ColumnLayout {
            id: column
            x: 16
            width: flick.width - 32
            spacing: 16

            // 1. Theme mode
            CommonCard {
                Layout.fillWidth: true
                Layout.topMargin: 16
                ColumnLayout {
                    width: parent.width
                    spacing: 0
                    CommonCardHeader { title: qsTrId("themeMode"); icon: "brightness_high"; Layout.fillWidth: true }
                    Flow {
                        Layout.fillWidth: true
                        Layout.margins: 16
                        spacing: 16
                        Repeater {
                            model: [
                                { key: "auto", value: "system", icon: "auto_mode" },
                                { key: "light", value: "light", icon: "light_mode" },
                                { key: "dark", value: "dark", icon: "dark_mode" }
                            ]
                            delegate: CommonCard {
                                required property var modelData
                                objectName: "themeMode_" + modelData.value
                                type: "filled"
                                selected: vm.themeMode === modelData.value
                                selectWidget: Component { SelectedBadge {} }
                                tapAction: () => vm.setThemeMode(modelData.value)
                                RowLayout {
                                    spacing: 8
                                    Icon { name: modelData.icon; Layout.leftMargin: 16; Layout.topMargin: 12; Layout.bottomMargin: 12 }
                                    Label {
                                        objectName: "themeModeLabel"
                                        text: qsTrId(modelData.key)
                                        font.pixelSize: Theme.bodyMedium
                                        color: Theme.onSurface
                                        // Clear of the selected badge in the top right corner
                                        // (6 in, 24 wide) by Material's 8.
                                        Layout.rightMargin: 6 + 24 + 8
                                    }
                                }
                            }
                        }
                    }
                }
            }

            // 2. Theme colour
            CommonCard {
                Layout.fillWidth: true
                ColumnLayout {
                    width: parent.width
                    spacing: 0
                    CommonCardHeader {
                        Layout.fillWidth: true
                        title: qsTrId("themeColor")
                        icon: "palette"
                        actions: [
                            // Compact: the header's row is one title line high.
                            FilledButton {
                                objectName: "themeVariantButton"
                                compact: true
                                visible: !vm.deleteMode
                                text: vm.variantText(vm.schemeVariant)
                                onClicked: vm.chooseSchemeVariant()
                            },
                            ToolButton {
                                objectName: "themeResetButton"
                                ReturnKey.clicks: true
                                visible: !vm.deleteMode && vm.showReset
                                onClicked: vm.resetColors()
                                contentItem: Icon { name: "replay" }
                            },
                            FilledButton {
                                compact: true
                                visible: vm.deleteMode
                                text: qsTrId("cancel")
                                onClicked: vm.clearMark()
                            }
                        ]
                    }
                    Flow {
                        Layout.fillWidth: true
                        Layout.margins: 16
                        spacing: 16
                        Repeater {
                            model: vm.swatches
                            delegate: Item {
                                id: swatch
                                required property var modelData
                                required property int index
                                readonly property bool marked: vm.deleteMode && modelData !== undefined
                                                               && Qt.colorEqual(vm.markedColor, modelData)
                                implicitWidth: 56
                                implicitHeight: 56
                                ColorSchemeBox {
                                    anchors.fill: parent
                                    seed: swatch.modelData === undefined ? "transparent" : swatch.modelData
                                    selected: swatch.modelData === undefined ? vm.primaryColor === undefined
                                              : (vm.primaryColor !== undefined && Qt.colorEqual(vm.primaryColor, swatch.modelData))
                                }
                                MouseArea {
                                    anchors.fill: parent
                                    onClicked: vm.selectColor(swatch.modelData)
                                    onPressAndHold: vm.markColor(swatch.modelData)
                                }
                                RoundButton {
                                    ReturnKey.clicks: true
                                    visible: swatch.marked
                                    anchors.right: parent.right
                                    anchors.top: parent.top
                                    anchors.margins: -8
                                    width: 28
                                    height: 28
                                    padding: 0
                                    Material.background: Theme.errorContainer
                                    contentItem: Icon { name: "delete"; color: Theme.onErrorContainer; size: 16 }
                                    onClicked: vm.deleteMarked()
                                }
                            }
                        }
                        RoundButton {
                            objectName: "themeAddColor"
                            ReturnKey.clicks: true
                            visible: !vm.deleteMode
                            width: 56
                            height: 56
                            contentItem: Icon { name: "add" }
                            onClicked: Dialogs.open(view, "qrc:/Quorvel/Pages/Settings/PaletteDialog.qml",
                                                    { vm: vm, startColor: vm.primaryColor === undefined ? Theme.primary : vm.primaryColor },
                                                    result => { if (result !== undefined) vm.addColor(result) })
                        }
                    }
                }
            }

            // 3. Pure black
            CommonCard {
                Layout.fillWidth: true
                ListItem {
                    objectName: "pureBlackItem"
                    width: parent.width
                    kind: "switch"
                    iconName: "contrast"
                    title: qsTrId("pureBlackMode")
                    checked: vm.pureBlack
                    onToggled: value => vm.setPureBlack(value)
                }
            }

            // 4. Text scale
            CommonCard {
                objectName: "textScaleCard"
                Layout.fillWidth: true
                ColumnLayout {
                    width: parent.width
                    spacing: 0
                    ListItem {
                        objectName: "textScaleItem"
                        Layout.fillWidth: true
                        kind: "switch"
                        iconName: "text_fields"
                        title: qsTrId("textScale")
                        subtitle: vm.textScaleText
                        checked: vm.textScaleEnabled
                        onToggled: value => vm.setTextScaleEnabled(value)
                    }
                    SliderDefaults {
                        objectName: "textScaleSlider"
                        Layout.fillWidth: true
                        Layout.leftMargin: 16
                        Layout.rightMargin: 16
                        Layout.bottomMargin: 8
                        from: 0.8
                        to: 1.4
                        enabled: vm.textScaleEnabled
                        value: vm.textScale
                        onMoved: vm.setTextScale(value)
                    }
                }
            }
        }
    }
}
