import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui

// A compact placeholder for an empty panel: a symbol, a title, a message that wraps and
// optional small actions under it, hugging the leading edge.
//   symbol: the symbol's name
//   title, message: the texts
//   (default) actions: buttons shown 6 below the message (may be empty)
RowLayout {
    id: view
    property string symbol
    property string title
    property string message
    default property alias actions: actionSlot.data
    spacing: 8

    SymbolImage {
        Layout.alignment: Qt.AlignTop
        Layout.topMargin: 4
        name: view.symbol
        size: 11
    }
    ColumnLayout {
        Layout.fillWidth: true
        Layout.topMargin: 2
        Layout.bottomMargin: 2
        spacing: 1
        Label {
            Layout.fillWidth: true
            text: view.title
            font.pixelSize: Theme.calloutFontSize
            color: Theme.secondaryText
        }
        Label {
            Layout.fillWidth: true
            text: view.message
            wrapMode: Text.WordWrap
            font.pixelSize: Theme.captionFontSize
            color: Theme.secondaryText
        }
        Row {
            id: actionSlot
            Layout.topMargin: actionSlot.children.length > 0 ? 6 : 0
            spacing: 6
        }
    }
}
