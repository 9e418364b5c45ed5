import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui

// The toggle row's shape with the caller's control at the trailing end.
//   title: the row's title in the title column
//   (default) content: the control
RowLayout {
    id: row
    property string title
    default property alias content: slot.data
    spacing: Theme.rowSpacing

    Label {
        Layout.preferredWidth: Theme.rowTitleWidth
        Layout.maximumWidth: Theme.rowTitleWidth
        text: row.title
        wrapMode: Text.WordWrap
        font.pixelSize: Theme.calloutFontSize
        color: Theme.secondaryText
    }
    Item { Layout.fillWidth: true }
    Item {
        id: slot
        implicitWidth: childrenRect.width
        implicitHeight: childrenRect.height
    }
}
