import QtQuick
import QtQuick.Controls
import Zenk.Ui

// The label of one quick-action tile: the symbol in the accent colour over a caption
// title that shrinks to 0.8 of its size before it is cut; the tile's padding above and below.
//   title, systemImage: what the tile shows
Item {
    id: label
    property string title
    property string systemImage
    implicitWidth: Math.max(symbol.width, caption.implicitWidth)
    implicitHeight: Theme.tilePadding + Theme.tileSymbolBox + 3 + caption.implicitHeight + Theme.tilePadding

    Item {
        id: symbolBox
        y: Theme.tilePadding
        width: label.width
        height: Theme.tileSymbolBox
        SymbolImage {
            id: symbol
            anchors.centerIn: parent
            name: label.systemImage
            size: Theme.tileSymbolSize
            color: Theme.accent
        }
    }
    Label {
        id: caption
        anchors.top: symbolBox.bottom
        anchors.topMargin: 3
        width: label.width
        horizontalAlignment: Text.AlignHCenter
        text: label.title
        maximumLineCount: 1
        elide: Text.ElideRight
        fontSizeMode: Text.HorizontalFit
        font.pixelSize: Theme.captionFontSize
        minimumPixelSize: Math.round(Theme.captionFontSize * 0.8)
        color: Theme.secondaryText
    }
}
