import QtQuick

// Put inside an item (it fills its parent): a right click runs `rightClicked` once per
// click, while left clicks, hovering and scrolling still reach the item below.
//   signal rightClicked(point position)
Item {
    id: area
    signal rightClicked(point position)
    anchors.fill: parent

    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: eventPoint => area.rightClicked(eventPoint.position)
    }
}
