import QtQuick
import QtQuick.Layouts
import Zenk.Ui

// The card one inspector section sits in: its children stacked, leading-aligned, 10
// apart, 12 of padding, on a rounded control-background fill; it takes the full width
// it is given.
//   (default) content: the section's children
Rectangle {
    id: card
    default property alias content: column.data
    radius: 8
    color: Theme.controlBackground
    implicitWidth: column.implicitWidth + 24
    implicitHeight: column.implicitHeight + 24

    ColumnLayout {
        id: column
        x: 12
        y: 12
        width: card.width - 24
        spacing: 10
    }
}
