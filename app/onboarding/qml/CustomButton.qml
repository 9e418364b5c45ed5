import QtQuick
import QtQuick.Controls

// The product's filled action button: 20 points of padding, a 12-point rounded
// background in `bgColor` (0.9 while the pointer is over it), white text, pressed at
// 0.95 scale. The label is `contentItem` as with any button.
Button {
    id: button
    property color bgColor: OnboardingTheme.accentRed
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
    }
}
