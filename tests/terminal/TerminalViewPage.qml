import QtQuick
import Zenk.Ui

Rectangle {
    width: 420
    height: 120
    color: "white"
    property alias output: output
    TerminalOutputView {
        id: output
        objectName: "output"
        anchors.fill: parent
        fontSize: 14
    }
}
