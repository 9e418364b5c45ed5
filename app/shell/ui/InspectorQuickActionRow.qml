pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui

// The inspector's row of up to four quick-action tiles with a "More" menu, drag to
// reorder and the "Show in Row" customisation (also in the row's context menu). The row
// knows nothing about sites: the caller says what is available and performs actions.
//   availableActions: raw values offered for the current site (default: every action)
//   signal performed(string raw): a tile or menu entry was chosen
//   model: the row's model (made by the row; exposed for tests)
Item {
    id: row
    property alias availableActions: rowModel.availableActions
    readonly property InspectorQuickActionRowModel model: rowModel
    signal performed(string raw)
    implicitHeight: tiles.implicitHeight
    implicitWidth: 320

    InspectorQuickActionRowModel {
        id: rowModel
        onPerformRequested: raw => row.performed(raw)
    }

    RowLayout {
        id: tiles
        anchors.fill: parent
        spacing: 6

        Repeater {
            model: rowModel.visibleActions
            delegate: InspectorQuickActionTile {
                id: tile
                required property var modelData
                objectName: "quickActionTile_" + tile.modelData.raw
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                title: tile.modelData.title
                systemImage: tile.modelData.systemImage
                help: tile.modelData.help
                onClicked: rowModel.perform(tile.modelData.raw)

                Drag.active: dragHandler.active
                Drag.dragType: Drag.Automatic
                Drag.supportedActions: Qt.MoveAction
                Drag.mimeData: ({ "text/plain": tile.modelData.raw })
                DragHandler {
                    id: dragHandler
                    target: null
                    onActiveChanged: if (dragHandler.active) rowModel.startDrag(tile.modelData.raw)
                }
                DropArea {
                    anchors.fill: parent
                    keys: ["text/plain"]
                    onEntered: drag => { drag.accepted = true; rowModel.dragEntered(tile.modelData.raw) }
                    onDropped: drop => { drop.accept(Qt.MoveAction); rowModel.drop() }
                }
            }
        }

        InspectorQuickActionTile {
            id: moreTile
            objectName: "quickActionMore"
            visible: rowModel.hasOverflow
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            title: rowModel.moreTitle
            systemImage: rowModel.moreSymbol
            onClicked: moreMenu.popup(moreTile, 0, moreTile.height)
        }
    }

    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: contextMenu.popup()
    }

    Menu {
        id: moreMenu
        objectName: "quickActionMoreMenu"
        Repeater {
            model: rowModel.overflowActions
            delegate: MenuItem {
                required property var modelData
                text: modelData.help
                onTriggered: rowModel.perform(modelData.raw)
            }
        }
        MenuSeparator {}
        Menu {
            title: rowModel.customizeTitle
            QuickActionCustomizeItems { rowModel: rowModel }
        }
    }

    Menu {
        id: contextMenu
        objectName: "quickActionContextMenu"
        QuickActionCustomizeItems { rowModel: rowModel }
    }

    component QuickActionCustomizeItems: Column {
        id: customize
        required property InspectorQuickActionRowModel rowModel
        width: 220
        Label {
            leftPadding: 12
            topPadding: 4
            text: customize.rowModel.showInRowTitle
            font.pixelSize: Theme.captionFontSize
            font.weight: Font.DemiBold
            color: Theme.secondaryText
        }
        Repeater {
            model: customize.rowModel.customizeEntries
            delegate: Switch {
                required property var modelData
                objectName: "showInRow_" + modelData.raw
                width: customize.width
                text: modelData.title
                checked: modelData.on
                enabled: modelData.enabled
                onToggled: customize.rowModel.setShown(modelData.raw, checked)
            }
        }
        MenuSeparator { width: customize.width }
        MenuItem {
            width: customize.width
            text: customize.rowModel.resetTitle
            onTriggered: customize.rowModel.resetToDefault()
        }
    }
}
