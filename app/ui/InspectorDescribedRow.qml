import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui

// A row with a title, a control at its trailing end and a description below that wraps
// onto as many lines as it needs.
//   title: the row's title (wraps, never wider than the row)
//   description: the explanation under it
//   (default) control: the control at the trailing end
ColumnLayout {
    id: row
    property string title
    property string description
    default property alias control: controlSlot.data
    spacing: Theme.describedRowSpacing

    RowLayout {
        Layout.fillWidth: true
        spacing: Theme.rowSpacing
        Label {
            Layout.fillWidth: true
            Layout.maximumWidth: row.width
            text: row.title
            wrapMode: Text.WordWrap
            font.pixelSize: Theme.calloutFontSize
            color: Theme.secondaryText
        }
        Item {
            id: controlSlot
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
        }
    }
    Label {
        Layout.fillWidth: true
        text: row.description
        wrapMode: Text.WordWrap
        font.pixelSize: Theme.captionFontSize
        color: Theme.secondaryText
    }
}
