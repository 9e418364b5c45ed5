import QtQuick
import QtQuick.Controls

// A permission row's icon: a white symbol on a 54-point rounded square of `color`.
Rectangle {
    id: icon
    required property string symbol
    width: 54
    height: 54
    radius: 13
    Label {
        anchors.centerIn: parent
        text: icon.symbol
        color: "white"
        font.pixelSize: 28
        font.weight: Font.DemiBold
    }
}
