import QtQuick
import QtQuick.Controls
import Zenk.Ui

// The capitalised level in its colour on a light capsule of that colour. The colour is
// named ("red", "blue", …) and drawn in its light or dark shade, so it stays readable on
// either background. On a selected row, whose fill is the accent (itself a blue), the
// capsule is the content's own background and the level's colour is made as dark or light
// as that background needs.
Label {
    id: badge
    objectName: "levelBadge"
    property string levelText
    property string levelColor: "gray"
    property bool selectedRow: false
    readonly property color shade: UiHelpers.paletteColor(levelColor.length > 0 ? levelColor : "gray", Theme.dark)

    text: levelText
    font.pixelSize: 10
    font.weight: Font.DemiBold
    color: selectedRow ? UiHelpers.readableOn(shade, Theme.contentBackground, 4.5) : shade
    leftPadding: 6
    rightPadding: 6
    topPadding: 1.5
    bottomPadding: 1.5
    background: Rectangle {
        radius: height / 2
        color: badge.selectedRow ? Theme.contentBackground : Qt.rgba(badge.shade.r, badge.shade.g, badge.shade.b, 0.14)
    }
}
