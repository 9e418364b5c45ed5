import QtQuick
import Zenk.Ui

// The hairline between permission rows, starting under the rows' texts.
Item {
    implicitHeight: 1
    Rectangle {
        x: 76
        width: parent.width - 76
        height: 1
        color: Qt.rgba(0, 0, 0, 0.08)
    }
}
