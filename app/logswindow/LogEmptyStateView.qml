import QtQuick
import Zenk.Ui
import QtQuick.Controls

// A centred placeholder: symbol, title and an explanation at most 320 wide. The symbol
// is the icon theme's, so no font needs to hold it.
Item {
    id: empty
    property string symbol
    property string title
    property string description

    Column {
        anchors.centerIn: parent
        spacing: 10
        SymbolImage {
            objectName: "emptySymbol"
            anchors.horizontalCenter: parent.horizontalCenter
            name: empty.symbol
            size: 40
            color: Theme.secondaryText
            opacity: 0.6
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
