import QtQuick
import Zenk.Ui

// A web view that never scrolls by itself: the wheel over it scrolls `scrollTarget` (the
// enclosing Flickable) instead, so a column of such views scrolls as one.
//   html: the page's HTML
//   scrollTarget: the Flickable the wheel goes to (none: the wheel is dropped)
Item {
    id: view
    property string html
    property Flickable scrollTarget

    SimpleWebView {
        anchors.fill: parent
        htmlString: view.html
    }
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.NoButton
        onWheel: wheel => {
            UiHelpers.scrollFlickable(view.scrollTarget, wheel.angleDelta.y, wheel.pixelDelta.y)
            wheel.accepted = true
        }
    }
}
