pragma ComponentBehavior: Bound
import QtQuick
import Zenk.Ui

// The three window-control dots of the pictures' windows: 8 across, 5 apart.
Row {
    id: dots
    property real saturation: 1
    spacing: 5
    height: 8
    Repeater {
        model: [Qt.rgba(1, 0.37, 0.34, 1), Qt.rgba(1, 0.74, 0.18, 1), Qt.rgba(0.16, 0.78, 0.25, 1)]
        delegate: Rectangle {
            id: dot
            required property color modelData
            width: 8
            height: 8
            radius: 4
            color: WhatsNewMocks.desaturated(dot.modelData, dots.saturation)
        }
    }
}
