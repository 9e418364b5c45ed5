import QtQuick
import QtQuick.Controls
import Zenk.Ui

// A mock window's title bar: the window dots at the left and the title centred over the
// whole bar (separate layers, so a long title never pushes the dots).
Rectangle {
    id: bar
    required property string title
    property color tint: "black"
    height: 26
    WindowDots {
        anchors.left: parent.left
        anchors.leftMargin: 10
        anchors.verticalCenter: parent.verticalCenter
    }
    Label {
        anchors.centerIn: parent
        text: bar.title
        color: Qt.rgba(bar.tint.r, bar.tint.g, bar.tint.b, 0.55)
        font.pixelSize: 10
        font.weight: Font.Medium
    }
}
