import QtQuick
import Zenk.Ui
import QtQuick.Controls

// The product's mark as the pictures draw it: the red square with the initial, and,
// unless `squareOnly`, the name beside it in white.
Row {
    id: mark
    property real size: 13
    property int initialSize: 8
    property bool squareOnly: false
    property real saturation: 1
    property int fontSize: 10
    spacing: 4
    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        width: mark.size
        height: mark.size
        radius: 3
        color: WhatsNewMocks.desaturated(OnboardingTheme.accentRed, mark.saturation)
        Label {
            anchors.centerIn: parent
            text: "Z"
            color: "white"
            font.pixelSize: mark.initialSize
            font.bold: true
        }
    }
    Label {
        visible: !mark.squareOnly
        anchors.verticalCenter: parent.verticalCenter
        text: "Zenk"
        color: "white"
        font.pixelSize: mark.fontSize
        font.weight: Font.DemiBold
    }
}
