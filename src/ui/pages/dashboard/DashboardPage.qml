import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Quorvel.Controls
import Quorvel.Pages.Dashboard

// The first page: the user's cards in a staggered grid (edited in place),
// the core's status with its restart, and the start button with the current
// node card floating at the lower right.
CommonScaffold {
    id: page
    objectName: "dashboardPage"
    title: qsTrId("dashboard")

    DashboardViewModel {
        id: dashboardModel
        objectName: "dashboardModel"
        // Not while the window is hidden to the tray or minimised, once it
        // has been on the screen (a window not shown yet still gets its texts).
        shown: !page.windowShownOnce
               || (page.windowVisibility !== Window.Hidden && page.windowVisibility !== Window.Minimized)
    }
    readonly property int windowVisibility: Window.window ? Window.window.visibility : Window.AutomaticVisibility
    property bool windowShownOnce: false
    onWindowVisibilityChanged: if (windowVisibility !== Window.Hidden && windowVisibility !== Window.AutomaticVisibility) windowShownOnce = true
    Component.onCompleted: if (windowVisibility !== Window.Hidden && windowVisibility !== Window.AutomaticVisibility) windowShownOnce = true
    readonly property real gridSpacing: dashboardModel.spacingFor(Theme.textScale)
    readonly property int gridColumns: dashboardModel.columnsFor(scroller.width)
    // Room below the last card for the floating controls: they stand over
    // the grid, and scrolled to the end no card lies under them.
    readonly property real floatingRoom: Math.max(152, floating.height + 2 * floating.anchors.margins)
    property Item editableGrid: editLoader.item

    // Stores the editable grid's working list once its animation ended.
    function saveEdit(done) {
        const grid = editLoader.item
        if (!grid) {
            if (done) done()
            return
        }
        grid.state.whenIdle(function () {
            const names = grid.state.tiles.map(t => t.name)
            dashboardModel.saveWidgets(names)
            if (done) done()
        })
    }

    // Appends a card to the working list as the user has left it (maybe
    // emptied: the stored list keeps its last cards then), stores that and
    // shows it.
    function addWidget(name) {
        const grid = editLoader.item
        if (!grid) {
            dashboardModel.addWidget(dashboardModel.widgets.map(w => w.name), name)
            return
        }
        grid.state.whenIdle(function () {
            if (dashboardModel.addWidget(grid.state.tiles.map(t => t.name), name))
                grid.state.reset(page.editTiles())
        })
    }
    function editTiles() {
        return dashboardModel.widgets.map(w => ({ crossAxisCellCount: w.columns, name: w.name, rows: w.rows }))
    }

    actions: [
        CoreStatusButton { visible: !dashboardModel.isEdit; vm: dashboardModel },
        ToolButton {
            objectName: "addWidgetButton"
            ReturnKey.clicks: true
            visible: dashboardModel.isEdit && dashboardModel.addableWidgets.length > 0
            contentItem: Icon { name: "add"; color: Theme.onSurfaceVariant }
            onClicked: Sheets.showSheet(page, addSheet)
        },
        ToolButton {
            objectName: dashboardModel.isEdit ? "save-icon" : "edit-icon"
            ReturnKey.clicks: true
            contentItem: FadeThroughSwitch {
                implicitWidth: 24
                implicitHeight: 24
                showSecond: dashboardModel.isEdit
                first: Component { Icon { name: "edit"; color: Theme.onSurfaceVariant } }
                second: Component { Icon { name: "save"; color: Theme.onSurfaceVariant } }
            }
            onClicked: dashboardModel.isEdit ? page.saveEdit(() => dashboardModel.isEdit = false) : dashboardModel.isEdit = true
        }
    ]

    Flickable {
        id: scroller
        objectName: "dashboardScroller"
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: gridArea.height + 16 + page.floatingRoom
        ScrollBar.vertical: ScrollBarWrapper {}

        Item {
            id: gridArea
            x: 16
            y: 16
            width: scroller.width - 32
            height: dashboardModel.isEdit ? (editLoader.item ? editLoader.item.implicitHeight : 0) : grid.implicitHeight

            StaggeredGrid {
                id: grid
                objectName: "dashboardGrid"
                visible: !dashboardModel.isEdit
                width: parent.width
                columns: page.gridColumns
                mainAxisSpacing: page.gridSpacing
                crossAxisSpacing: page.gridSpacing
                Repeater {
                    model: dashboardModel.isEdit ? [] : dashboardModel.widgets
                    StaggeredGridTile {
                        required property var modelData
                        objectName: "tile_" + modelData.name
                        crossAxisCellCount: modelData.columns
                        WidgetCard {
                            width: parent.width
                            vm: dashboardModel
                            name: modelData.name
                            rows: modelData.rows
                        }
                    }
                }
            }

            Loader {
                id: editLoader
                objectName: "editLoader"
                active: dashboardModel.isEdit
                width: parent.width
                sourceComponent: EditableGrid {
                    objectName: "editableGrid"
                    width: gridArea.width
                    columns: page.gridColumns
                    mainAxisSpacing: page.gridSpacing
                    crossAxisSpacing: page.gridSpacing
                    tiles: page.editTiles()
                    // The grid's Loader hands each card its `tile`; the
                    // grid's drag area above it takes every press.
                    delegate: WidgetCard {
                        vm: dashboardModel
                        name: parent && parent.tile ? parent.tile.name : ""
                        rows: parent && parent.tile ? parent.tile.rows : 1
                    }
                    onUpdated: page.saveEdit()
                }
            }
        }
    }

    PopGuard {
        active: dashboardModel.isEdit
        handler: function () {
            page.saveEdit(() => dashboardModel.isEdit = false)
            return false
        }
    }

    Column {
        id: floating
        objectName: "floatingControls"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        spacing: 8
        CurrentNodeCard { anchors.right: parent.right; vm: dashboardModel }
        StartButton { anchors.right: parent.right; vm: dashboardModel }
    }

    Component {
        id: addSheet
        SheetScaffold {
            title: qsTrId("add")
            Flickable {
                width: parent.width
                height: Math.min(contentHeight, 600)
                implicitHeight: contentHeight
                contentHeight: addGrid.implicitHeight + 32
                clip: true
                StaggeredGrid {
                    id: addGrid
                    x: 16
                    y: 16
                    width: parent.width - 32
                    columns: 8
                    mainAxisSpacing: 16
                    crossAxisSpacing: 16
                    Repeater {
                        model: dashboardModel.addableWidgets
                        StaggeredGridTile {
                            required property var modelData
                            crossAxisCellCount: modelData.columns
                            Item {
                                width: parent.width
                                implicitHeight: card.implicitHeight
                                WidgetCard {
                                    id: card
                                    width: parent.width
                                    vm: dashboardModel
                                    name: modelData.name
                                    rows: modelData.rows
                                }
                                // The card as it looks on the dashboard, but
                                // not for use here: a cover takes its presses
                                // and hovers (the sheet still scrolls).
                                MouseArea {
                                    objectName: "addPreviewCover_" + modelData.name
                                    anchors.fill: card
                                    hoverEnabled: true
                                    acceptedButtons: Qt.AllButtons
                                }
                                RoundButton {
                                    objectName: "addWidget_" + modelData.name
                                    ReturnKey.clicks: true
                                    x: -8
                                    y: -8
                                    width: 24
                                    height: 24
                                    padding: 2
                                    Material.background: Theme.primary
                                    contentItem: Icon { name: "add"; size: 20; color: Theme.onPrimary }
                                    onClicked: page.addWidget(modelData.name)
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
