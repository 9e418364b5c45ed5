import QtQuick
import Zenk.Ui

// The ring that shows which control has the keyboard focus: an accent outline just
// outside the control's bounds, drawn while `shown`.
//   shown: whether to draw it (a control's visualFocus, an item's activeFocus)
//   radius: the control's own corner radius
Rectangle {
    property bool shown: false
    anchors.fill: parent
    anchors.margins: -1
    radius: Theme.cornerRadius
    color: "transparent"
    border.width: Theme.focusRingWidth
    border.color: Theme.focusRing
    visible: shown
    z: 100
}
