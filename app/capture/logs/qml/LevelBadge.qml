import QtQuick
import QtQuick.Controls

// The capitalised level in its colour on a light capsule of that colour.
Label {
    id: badge
    property string levelText
    property color levelColor: "gray"

    text: levelText
    font.pixelSize: 10
    font.weight: Font.DemiBold
    color: levelColor
    leftPadding: 6
    rightPadding: 6
    topPadding: 1.5
    bottomPadding: 1.5
    background: Rectangle {
        radius: height / 2
        color: Qt.rgba(badge.levelColor.r, badge.levelColor.g, badge.levelColor.b, 0.14)
    }
}
