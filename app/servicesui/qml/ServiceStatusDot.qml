import QtQuick
import Zenk.Ui

// A service's status: green while active, faded otherwise.
Rectangle {
    property bool active: false
    width: 9
    height: 9
    radius: 4.5
    color: active ? "#34c759" : Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.2)
}
