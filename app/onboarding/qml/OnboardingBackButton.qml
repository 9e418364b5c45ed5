import QtQuick
import QtQuick.Controls

// The round back button at the top left of the footer.
AbstractButton {
    id: button
    objectName: "backButton"
    width: 34
    height: 34
    Accessible.name: "Back"

    contentItem: Label {
        text: "‹"
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: Qt.rgba(0, 0, 0, 0.78)
        font.pixelSize: 18
        font.weight: Font.DemiBold
    }
    background: Rectangle {
        radius: width / 2
        color: Qt.rgba(0, 0, 0, 0.08)
        border.color: Qt.rgba(0, 0, 0, 0.12)
        border.width: 1
    }
}
