import QtQuick
import QtQuick.Controls
import Zenk.Ui

// Selectable monospaced text in a box that scrolls sideways.
Rectangle {
    id: block
    property string text
    property int minHeight: 90
    implicitHeight: Math.max(minHeight, code.implicitHeight + 28)
    radius: 10
    color: Qt.rgba(0, 0, 0, 0.017)
    border.color: Qt.rgba(0.5, 0.5, 0.5, 0.2)
    clip: true
    Flickable {
        anchors.fill: parent
        anchors.margins: 14
        contentWidth: code.implicitWidth
        contentHeight: code.implicitHeight
        flickableDirection: Flickable.HorizontalFlick
        clip: true
        TextEdit {
            id: code
            objectName: "codeText"
            text: block.text
            readOnly: true
            selectByMouse: true
            color: Theme.secondaryText
            font.family: Theme.monospaceFamily
            font.pixelSize: 12
        }
    }
}
