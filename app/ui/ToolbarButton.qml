import QtQuick
import QtQuick.Controls
import Zenk.Ui

// A toolbar button that shows only its symbol, drawn from the desktop's icon theme and
// tinted for light or dark; its tooltip and accessible name say what it does. Reached with
// Tab; the focus ring shows when it has the keyboard focus.
//   icon.name: the theme name of the symbol (Symbols.iconName("plus") or a model's)
//   toolTip: the tooltip
//   accessibleName: what a screen reader says (the tooltip unless given)
//   tint: the symbol's colour while enabled
ToolButton {
    id: button
    property string toolTip
    property string accessibleName: toolTip
    property color tint: Theme.iconColor

    display: AbstractButton.IconOnly
    focusPolicy: Qt.StrongFocus
    implicitWidth: Math.max(Theme.toolbarButtonSize, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Theme.toolbarButtonSize
    icon.width: Theme.toolbarIconSize
    icon.height: Theme.toolbarIconSize
    icon.color: enabled ? tint : Theme.secondaryIconColor
    ToolTip.visible: hovered && toolTip !== ""
    ToolTip.delay: 600
    ToolTip.text: toolTip
    Accessible.name: accessibleName
    Accessible.description: toolTip

    FocusRing {
        shown: button.visualFocus
    }
}
