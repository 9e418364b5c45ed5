import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui

// A titled box of rows.
ColumnLayout {
    id: section
    property string title
    default property alias content: box.data
    spacing: 8
    Label {
        visible: section.title.length > 0
        text: section.title
        color: Theme.text
        font.pixelSize: 12
        font.weight: Font.Medium
    }
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: box.implicitHeight
        radius: 10
        color: Qt.rgba(0, 0, 0, 0.017)
        border.color: Qt.rgba(0.5, 0.5, 0.5, 0.2)
        ColumnLayout {
            id: box
            width: parent.width
            spacing: 0
        }
    }
}
