import QtQuick
import QtQuick.Controls
import Zenk.Ui

// A status shown where a permission's button was ("Access Granted"); it has no action.
Rectangle {
    id: status
    required property string title
    required property string symbol
    objectName: "permissionStatus"
    width: 180
    height: 44
    radius: 10
    color: Qt.rgba(0, 0, 0, 0.07)
    Row {
        anchors.centerIn: parent
        spacing: 9
        SymbolImage {
            anchors.verticalCenter: parent.verticalCenter
            name: status.symbol
            color: Qt.rgba(0, 0, 0, 0.5)
            size: 13
        }
        Label {
            objectName: "permissionStatusTitle"
            text: status.title
            color: Qt.rgba(0, 0, 0, 0.5)
            font.pixelSize: 15
            font.weight: Font.DemiBold
        }
    }
}
