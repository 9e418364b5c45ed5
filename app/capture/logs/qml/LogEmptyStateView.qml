import QtQuick
import Zenk.Ui
import QtQuick.Controls

// A centred placeholder: symbol, title and an explanation at most 320 wide.
Item {
    id: empty
    property string glyph
    property string title
    property string description

    Column {
        anchors.centerIn: parent
        spacing: 10
        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: empty.glyph
            font.pixelSize: 40
            opacity: 0.4
        }
        Label {
            objectName: "emptyTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            text: empty.title
            font.pixelSize: 17
            font.weight: Font.DemiBold
        }
        Label {
            objectName: "emptyDescription"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(implicitWidth, 320)
            text: empty.description
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            color: Theme.secondaryText
        }
    }
}
