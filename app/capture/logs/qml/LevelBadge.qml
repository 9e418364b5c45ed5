import QtQuick
import QtQuick.Controls
import Zenk.Ui

// The capitalised level in its colour on a light capsule of that colour. The colour is
// named ("red", "blue", …) and drawn in its light or dark shade, so it stays readable on
// either background.
Label {
    id: badge
    property string levelText
    property string levelColor: "gray"
    readonly property color shade: UiHelpers.paletteColor(levelColor.length > 0 ? levelColor : "gray", Theme.dark)

    text: levelText
    font.pixelSize: 10
    font.weight: Font.DemiBold
    color: shade
    leftPadding: 6
    rightPadding: 6
    topPadding: 1.5
    bottomPadding: 1.5
    background: Rectangle {
        radius: height / 2
        color: Qt.rgba(badge.shade.r, badge.shade.g, badge.shade.b, 0.14)
    }
}
