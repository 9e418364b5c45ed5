import QtQuick
import QtQuick.Controls
import Zenk.Ui

// The round back button at the top left of the footer.
AbstractButton {
    id: button
    objectName: "backButton"
    width: 34
    height: 34
    Accessible.name: "Back"

    contentItem: Item {
        SymbolImage {
            anchors.centerIn: parent
            name: "chevron.left"
            color: Qt.rgba(0, 0, 0, 0.78)
            size: 14
        }
    }
    background: Rectangle {
        radius: width / 2
        color: Qt.rgba(0, 0, 0, 0.08)
        border.color: button.visualFocus ? button.palette.highlight : Qt.rgba(0, 0, 0, 0.12)
        border.width: button.visualFocus ? 2 : 1
    }
}
