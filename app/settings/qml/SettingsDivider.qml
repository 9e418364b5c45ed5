import QtQuick
import QtQuick.Layouts
import Zenk.Ui

// The thin line between rows of a panel.
Rectangle {
    Layout.fillWidth: true
    implicitHeight: 1
    color: Theme.separator
    opacity: 0.7
}
