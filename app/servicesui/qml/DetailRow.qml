import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui

// A row of a detail section: its title on the left, its control on the right.
RowLayout {
    id: detailRow
    property string title
    default property alias content: holder.data
    Layout.fillWidth: true
    Layout.leftMargin: 9
    Layout.rightMargin: 9
    Layout.topMargin: 7
    Layout.bottomMargin: 7
    spacing: 18
    Label {
        Layout.preferredWidth: 112
        text: detailRow.title
        color: Theme.text
        font.pixelSize: 12
    }
    Item { Layout.fillWidth: true; Layout.minimumWidth: 12 }
    Row {
        id: holder
        Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
        spacing: 6
    }
}
