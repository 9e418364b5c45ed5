import QtQuick
import Zenk.Ui
import QtQuick.Controls

// One chip: a level (dot, name, count), "All" (name, count), or a hidden pattern (struck
// through, "×" to show its entries again).
AbstractButton {
    id: chip
    property string chipKind
    property string chipTitle
    property string chipCount
    property string dotColor
    property bool chipActive
    property string chipHelp
    property string chipGlyph

    readonly property color tint: dotColor.length > 0 ? UiHelpers.paletteColor(dotColor, Theme.dark) : Theme.accent
    leftPadding: 9
    rightPadding: 9
    topPadding: 4
    bottomPadding: 4
    Accessible.name: chipCount.length > 0 ? chipTitle + " " + chipCount : chipTitle
    ToolTip.text: chipHelp
    ToolTip.visible: hovered && chipHelp.length > 0

    contentItem: Row {
        spacing: 5
        Rectangle {
            visible: chip.dotColor.length > 0
            anchors.verticalCenter: parent.verticalCenter
            width: 7
            height: 7
            radius: 3.5
            color: chip.tint
        }
        Label {
            visible: chip.chipGlyph.length > 0
            text: chip.chipGlyph
            font.pixelSize: 9
            color: Theme.secondaryText
        }
        Label {
            text: chip.chipTitle
            font.pixelSize: 11
            font.weight: Font.Medium
            font.strikeout: chip.chipKind === "exclude"
            elide: Text.ElideRight
            width: chip.chipKind === "exclude" ? Math.min(implicitWidth, 160) : implicitWidth
            opacity: chip.chipKind === "exclude" ? 0.7 : 1
        }
        Label {
            text: chip.chipCount
            font.pixelSize: 11
            font.weight: chip.chipKind === "exclude" ? Font.DemiBold : Font.Normal
            color: Theme.secondaryText
        }
    }
    background: Rectangle {
        radius: height / 2
        color: chip.chipActive ? Qt.rgba(chip.tint.r, chip.tint.g, chip.tint.b, 0.18)
                               : Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.05)
        border.width: 1
        border.color: chip.chipActive ? Qt.rgba(chip.tint.r, chip.tint.g, chip.tint.b, 0.5)
                    : chip.chipKind === "exclude" ? Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.15)
                    : "transparent"
    }
}
