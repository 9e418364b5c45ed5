import QtQuick
import QtQuick.Controls
import Zenk.Ui

// The label of InspectorActionButton: the symbol in an icon-wide column, then the title on
// one line, shrinking to 0.8 of its size before it is cut.
//   title, systemImage: as the button's
//   availableWidth: the width the button offers its label
Row {
    id: label
    property string title
    property string systemImage
    property real availableWidth
    spacing: Theme.actionButtonSpacing

    Item {
        width: Theme.iconSize
        height: titleText.height
        SymbolImage {
            anchors.centerIn: parent
            name: label.systemImage
            size: 13
            color: Theme.text
        }
    }
    Label {
        id: titleText
        width: label.availableWidth - Theme.iconSize - Theme.actionButtonSpacing
        text: label.title
        elide: Text.ElideRight
        maximumLineCount: 1
        fontSizeMode: Text.HorizontalFit
        font.pixelSize: Theme.bodyFontSize
        minimumPixelSize: Math.round(Theme.bodyFontSize * 0.8)
        color: Theme.text
    }
}
