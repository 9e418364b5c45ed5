import QtQuick
import QtQuick.Controls
import Zenk.Ui

// One tile of the quick-action row: its label on a rounded fill of the primary colour,
// 0.12 pressed, 0.08 under the pointer, 0.05 otherwise.
//   title, systemImage, help: the action's texts (help is the tooltip)
//   signal clicked()
AbstractButton {
    id: tile
    property string title
    property string systemImage
    property string help
    hoverEnabled: true
    padding: 0
    ToolTip.visible: tile.hovered && tile.help.length > 0
    ToolTip.delay: 800
    ToolTip.text: tile.help
    Accessible.name: tile.help

    contentItem: InspectorQuickActionLabel {
        title: tile.title
        systemImage: tile.systemImage
    }
    background: Rectangle {
        radius: 7
        color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b,
                       tile.pressed ? 0.12 : (tile.hovered ? 0.08 : 0.05))
    }
}
