import QtQuick
import QtQuick.Controls

// The product's filled action button, used by the first-run window, the empty states and
// the set-up panels: 20 points of padding, a 12-point rounded background in `bgColor`
// (0.9 while the pointer is over it), white text, pressed at 0.95 scale. The label is
// `contentItem` as with any button.
Button {
    id: button
    // The product's accent red, sRGB (0.976, 0.2, 0.169).
    property color bgColor: Qt.rgba(0.976, 0.2, 0.169, 1)
    padding: 20
    hoverEnabled: true
    scale: button.pressed ? 0.95 : 1
    Behavior on scale { NumberAnimation { duration: 80 } }
    palette.buttonText: "white"
    font.pixelSize: 16
    font.weight: Font.Medium

    background: Rectangle {
        radius: 12
        color: button.bgColor
        opacity: button.hovered ? 0.9 : 1
        // The keyboard focus shows as a ring around the fill.
        border.width: button.visualFocus ? 2 : 0
        border.color: button.palette.highlight
    }
}
