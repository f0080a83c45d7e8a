import QtQuick
import QtQuick.Controls
import Quorvel.Controls
import Quorvel.Pages.SettingsApp
import Quorvel.Pages.Tools

// The settings hub: navigation pages that did not fit the bar or rail, every
// settings view, and the disclaimer, developer and about entries. A view
// opens in a side sheet beside the page in wide windows (360 wide unless its
// entry asks for more) and in a sheet holding the page in compact ones.
CommonScaffold {
    id: page
    objectName: "toolsPage"
    title: qsTrId("tools")
    scrollTarget: list

    ToolsViewModel { id: tools }

    // Opens a settings view: a component of this module's imports, or the
    // page file of a module that provides it (nothing while it has none).
    function openView(view, maxWidth) {
        let content = view
        if (typeof view === "string") {
            content = Qt.createComponent(view, Component.PreferSynchronous)
            if (content.status !== Component.Ready)
                return null
        }
        return Sheets.showSheetPage(page, content, { "maxWidth": maxWidth || 360, "pageWhenWide": false })
    }

    Component { id: applicationView; ApplicationSettingsPage {} }

    Flickable {
        id: list
        objectName: "toolsList"
        anchors.fill: parent
        clip: true
        contentHeight: column.implicitHeight + 20
        ScrollBar.vertical: ScrollBarWrapper {}

        Column {
            id: column
            x: 16
            width: list.width - 32

            // A navigation page that went to the "More" section: the page
            // its label names, risen as a page in compact windows and as a
            // side sheet (at most 400 wide) beside the rail. Here, not on the
            // page: the list items have a `page` of their own.
            function openMore(label) {
                const content = Qt.createComponent(Frame.pageUrl(label), Component.PreferSynchronous)
                if (content.status !== Component.Ready) {
                    console.warn(content.errorString())
                    return null
                }
                return Sheets.showSheetPage(column, content, { "maxWidth": 400, "pageWhenWide": false })
            }

            ListSection {
                objectName: "moreSection"
                width: parent.width
                title: qsTrId("more")
                Repeater {
                    model: tools.moreItems
                    ListItem {
                        required property var modelData
                        objectName: "more_" + modelData.label
                        width: column.width
                        iconName: modelData.icon
                        title: qsTrId(modelData.label)
                        subtitle: modelData.description ? qsTrId(modelData.description) : ""
                        onTapped: column.openMore(modelData.label)
                    }
                }
            }

            ListSection {
                objectName: "settingsSection"
                width: parent.width
                title: qsTrId("settings")
                ListItem {
                    objectName: "languageItem"
                    width: column.width
                    kind: "options"
                    iconName: "language"
                    title: qsTrId("language")
                    // Read through the model so a language switch re-renders it.
                    subtitle: { qsTrId("language"); return tools.languageLabel(tools.locale) }
                    options: tools.languageOptions
                    optionText: option => { qsTrId("language"); return tools.languageLabel(option) }
                    value: tools.locale
                    onChosen: option => {
                        if (option !== undefined && option !== null)
                            tools.setLocale(option)
                    }
                }
                ListItem {
                    width: column.width
                    iconName: "style"
                    title: qsTrId("theme")
                    subtitle: qsTrId("themeDesc")
                    onTapped: page.openView("qrc:/Quorvel/Pages/Settings/ThemeView.qml")
                }
                ListItem {
                    width: column.width
                    iconName: "cloud_sync"
                    title: qsTrId("backupAndRestore")
                    subtitle: qsTrId("backupAndRestoreDesc")
                    onTapped: page.openView("qrc:/Quorvel/Pages/Backup/BackupPage.qml")
                }
                ListItem {
                    objectName: "hotkeyItem"
                    width: column.width
                    iconName: "keyboard"
                    title: qsTrId("hotkeyManagement")
                    subtitle: qsTrId("hotkeyManagementDesc")
                    onTapped: page.openView("qrc:/Quorvel/Pages/Settings/HotkeyView.qml")
                }
                ListItem {
                    width: column.width
                    iconName: "admin_panel_settings"
                    title: qsTrId("macosTunService")
                    onTapped: page.openView("qrc:/Quorvel/Pages/Settings/TunServiceView.qml", 480)
                }
                ListItem {
                    objectName: "basicConfigItem"
                    width: column.width
                    iconName: "edit"
                    title: qsTrId("basicConfig")
                    subtitle: qsTrId("basicConfigDesc")
                    onTapped: page.openView("qrc:/Quorvel/Pages/Settings/CoreSettingsView.qml")
                }
                ListItem {
                    objectName: "advancedConfigItem"
                    width: column.width
                    iconName: "build"
                    title: qsTrId("advancedConfig")
                    subtitle: qsTrId("advancedConfigDesc")
                    onTapped: page.openView("qrc:/Quorvel/Pages/Settings/AdvancedConfigView.qml")
                }
                ListItem {
                    objectName: "applicationItem"
                    width: column.width
                    iconName: "settings"
                    title: qsTrId("application")
                    subtitle: qsTrId("applicationDesc")
                    onTapped: page.openView(applicationView)
                }
            }

            ListSection {
                width: parent.width
                title: qsTrId("other")
                ListItem {
                    objectName: "disclaimerItem"
                    width: column.width
                    iconName: "gavel"
                    title: qsTrId("disclaimer")
                    onTapped: tools.showDisclaimer()
                }
                ListItem {
                    objectName: "developerItem"
                    visible: tools.developerMode
                    width: column.width
                    iconName: "developer_board"
                    title: qsTrId("developerMode")
                    onTapped: page.openView("qrc:/Quorvel/Pages/Settings/DeveloperView.qml")
                }
                ListItem {
                    width: column.width
                    iconName: "info"
                    title: qsTrId("about")
                    onTapped: page.openView("qrc:/Quorvel/Pages/Settings/AboutView.qml")
                }
            }
        }
    }
}
