import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui

// A title in the title column and a small switch at the trailing end; rows stacked in
// a section line their switches up.
//   title: the row's title (wraps inside its column)
//   isOn: the switch's state (bind it; store the new value from `toggled`)
//   signal toggled(bool on)
RowLayout {
    id: row
    property string title
    property bool isOn
    signal toggled(bool on)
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
    Switch {
        objectName: "toggleRowSwitch"
        Accessible.name: row.title
        checked: row.isOn
        scale: 0.7
        onToggled: row.toggled(checked)
    }
}
