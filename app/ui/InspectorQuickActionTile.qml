import QtQuick
import QtQuick.Controls
import Zenk.Ui

// One tile of the quick-action row: its label on a rounded fill of the primary colour,
// stronger under the pointer and while pressed; the focus ring shows it has the keyboard.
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
    Accessible.description: tile.title

    contentItem: InspectorQuickActionLabel {
        title: tile.title
        systemImage: tile.systemImage
    }
    background: Rectangle {
        radius: Theme.tileCornerRadius
        color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b,
                       tile.pressed ? Theme.pressedTint : (tile.hovered ? Theme.hoverTint : Theme.restTint))
        FocusRing {
            shown: tile.visualFocus
            radius: Theme.tileCornerRadius
        }
    }
}
