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
        spacing: Theme.tileSpacing

        Repeater {
            model: rowModel.visibleActions
            delegate: InspectorQuickActionTile {
                id: tile
                required property var modelData
                objectName: rowModel.tileName(tile.modelData.raw)
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                title: tile.modelData.title
                systemImage: tile.modelData.systemImage
                help: tile.modelData.help
                onClicked: rowModel.perform(tile.modelData.raw)

                // The tile being dragged stays dimmed until it is dropped.
                opacity: rowModel.dragged === tile.modelData.raw ? 0.5 : 1
                // Tiles take left clicks only: a right click on one opens the row's menu.
                TapHandler {
                    acceptedButtons: Qt.RightButton
                    onTapped: contextMenu.popup()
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
            // It has no tooltip; a screen reader says its title.
            Accessible.name: rowModel.moreTitle
            onClicked: moreMenu.popup(moreTile, 0, moreTile.height)
            TapHandler {
                acceptedButtons: Qt.RightButton
                onTapped: contextMenu.popup()
            }
        }
    }

    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: contextMenu.popup()
    }

    // Drag to reorder. One handler for the whole row, so that a drag goes on while the
    // tiles are rebuilt in their new order: the tile under the press is the one dragged,
    // each tile the pointer reaches takes its place, the release ends the drag. It sits on
    // the row under the tiles, so the tiles take their clicks first.
    DragHandler {
        id: rowDrag
        target: null
        acceptedButtons: Qt.LeftButton
        onActiveChanged: {
            if (rowDrag.active) {
                const raw = rowModel.rawForTileName(UiHelpers.childNameAt(tiles, row, rowDrag.centroid.pressPosition))
                if (raw !== "")
                    rowModel.startDrag(raw)
            } else {
                rowModel.drop()
            }
        }
        onCentroidChanged: {
            if (!rowDrag.active || rowModel.dragged === "")
                return
            const raw = rowModel.rawForTileName(UiHelpers.childNameAt(tiles, row, rowDrag.centroid.position))
            if (raw !== "")
                rowModel.dragEntered(raw)
        }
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
