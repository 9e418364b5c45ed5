import QtQuick
import Zenk.Ui

// A permission row's icon: a white symbol (a name of the icon table) on a 54-point rounded
// square of `color`.
Rectangle {
    id: icon
    required property string symbol
    width: 54
    height: 54
    radius: 13
    SymbolImage {
        anchors.centerIn: parent
        name: icon.symbol
        color: "white"
        size: 28
    }
}
