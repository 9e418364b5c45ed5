import QtQuick
import QtQuick.Layouts
import Zenk.Ui

// The card one inspector section sits in: its children stacked, leading-aligned, with the
// Theme's section spacing and padding, on a rounded control-background fill; it takes the
// full width it is given.
//   (default) content: the section's children
Rectangle {
    id: card
    default property alias content: column.data
    radius: Theme.sectionCornerRadius
    color: Theme.controlBackground
    implicitWidth: column.implicitWidth + 2 * Theme.sectionPadding
    implicitHeight: column.implicitHeight + 2 * Theme.sectionPadding

    ColumnLayout {
        id: column
        x: Theme.sectionPadding
        y: Theme.sectionPadding
        width: card.width - 2 * Theme.sectionPadding
        spacing: Theme.sectionSpacing
    }
}
