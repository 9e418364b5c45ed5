import QtQuick
import QtQuick.Controls
import Zenk.Ui

// A spinner pill while the site's coding agents are at work.
Rectangle {
    id: badge
    property bool compact
    property string label
    radius: height / 2
    color: palette.alternateBase
    implicitHeight: row.implicitHeight + (compact ? 12 : 8)
    implicitWidth: row.implicitWidth + (compact ? 12 : 16)
    ToolTip.visible: hover.hovered
    ToolTip.text: badge.label
    HoverHandler {
        id: hover
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 5
        ActivityIndicator {
            width: 10
            height: 10
            active: true
        }
        Label {
            visible: !badge.compact
            text: badge.label
            font.pixelSize: Theme.caption2FontSize
        }
    }
}
