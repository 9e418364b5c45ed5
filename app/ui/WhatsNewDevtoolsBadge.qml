import QtQuick
import Zenk.Ui
import QtQuick.Controls

// The Studio edit badge in its ready state: "Edit with", the mark, a green check and a
// close cross on a dark capsule.
Rectangle {
    id: badge
    property real saturation: 1
    implicitWidth: row.implicitWidth + 24
    implicitHeight: row.implicitHeight + 16
    radius: height / 2
    color: Qt.rgba(0.13, 0.13, 0.14, 1)
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 8
        Label { anchors.verticalCenter: parent.verticalCenter; text: "Edit with"; color: Qt.rgba(1, 1, 1, 0.85); font.pixelSize: 12 }
        ProductMark { anchors.verticalCenter: parent.verticalCenter; size: 14; fontSize: 12; saturation: badge.saturation }
        Label {
            anchors.verticalCenter: parent.verticalCenter
            leftPadding: 2
            text: "✓"
            color: WhatsNewMocks.desaturated(Qt.rgba(0.3, 0.85, 0.5, 1), badge.saturation)
            font.pixelSize: 11
            font.weight: Font.DemiBold
        }
        Label { anchors.verticalCenter: parent.verticalCenter; leftPadding: 2; text: "×"; color: Qt.rgba(1, 1, 1, 0.4); font.pixelSize: 12 }
    }
}
