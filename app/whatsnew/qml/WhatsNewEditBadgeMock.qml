import QtQuick
import QtQuick.Controls
import Zenk.Ui

// The in-browser picture: a page with the Studio edit badge in its bottom-right corner;
// the pointer glides onto the badge and presses it once, from `start` (taken when the
// card is made).
Rectangle {
    id: mock
    property real start: 0
    readonly property var frame: WhatsNewMocks.editBadge(WhatsNewClock.now - mock.start)
    color: "white"
    clip: true
    enabled: false
    Component.onCompleted: mock.start = WhatsNewClock.now

    Column {
        x: 16
        y: 16
        spacing: 7
        Rectangle { width: 68; height: 10; radius: 3; color: Qt.rgba(0, 0, 0, 0.1) }
        Rectangle { width: 130; height: 6; radius: 2.5; color: Qt.rgba(0, 0, 0, 0.05) }
        Rectangle { width: 104; height: 6; radius: 2.5; color: Qt.rgba(0, 0, 0, 0.05) }
        Rectangle { width: 118; height: 6; radius: 2.5; color: Qt.rgba(0, 0, 0, 0.05) }
    }
    Rectangle {
        objectName: "editBadge"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 10
        width: badgeRow.implicitWidth + 20
        height: badgeRow.implicitHeight + 14
        radius: 9
        color: Qt.rgba(0.13, 0.13, 0.14, 1)
        scale: mock.frame.scale
        Row {
            id: badgeRow
            anchors.centerIn: parent
            spacing: 6
            Label { anchors.verticalCenter: parent.verticalCenter; text: "Edit with"; color: Qt.rgba(1, 1, 1, 0.85); font.pixelSize: 10 }
            ProductMark { anchors.verticalCenter: parent.verticalCenter; size: 13 }
            Label { anchors.verticalCenter: parent.verticalCenter; leftPadding: 2; text: "×"; color: Qt.rgba(1, 1, 1, 0.4); font.pixelSize: 10 }
        }
    }
    WhatsNewCursor {
        objectName: "pointer"
        width: 13
        height: 21
        x: mock.width - width + mock.frame.x
        y: mock.height - height + mock.frame.y
    }
}
