import QtQuick
import QtQuick.Layouts
import Zenk.Ui

// A rounded panel that groups rows: the children stack in a padded column.
Rectangle {
    id: panel
    default property alias content: column.data
    Layout.fillWidth: true
    implicitWidth: column.implicitWidth + 2 * Theme.padding
    implicitHeight: column.implicitHeight + 2 * Theme.padding
    radius: 10
    color: Qt.rgba(0, 0, 0, 0.017)
    border.width: 1
    border.color: Qt.rgba(0.5, 0.5, 0.5, 0.2)

    ColumnLayout {
        id: column
        x: Theme.padding
        y: Theme.padding
        width: panel.width - 2 * Theme.padding
        spacing: Theme.spacing
    }
}
