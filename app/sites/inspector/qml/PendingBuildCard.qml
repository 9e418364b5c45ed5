import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui

// A project the composer is still building: a dashed frame with the installer's step.
ColumnLayout {
    id: pending
    property var card: ({})
    spacing: 10

    Rectangle {
        Layout.fillWidth: true
        // 16:9 of the column width the section gives (see DashboardCard: no polish loop).
        Layout.preferredHeight: pending.Layout.maximumWidth * 9 / 16
        radius: 12
        color: Qt.rgba(0, 0, 0, 0.04)
        border.width: 1
        border.color: palette.highlight
        ToolTip.visible: hover.hovered
        ToolTip.text: pending.card.help !== undefined ? pending.card.help : ""
        HoverHandler {
            id: hover
        }
        Column {
            anchors.centerIn: parent
            spacing: 10
            BusyIndicator {
                anchors.horizontalCenter: parent.horizontalCenter
                running: pending.visible
            }
            Label {
                objectName: "pendingStatus"
                anchors.horizontalCenter: parent.horizontalCenter
                text: pending.card.statusBody !== undefined ? pending.card.statusBody : ""
                font.pixelSize: Theme.calloutFontSize
                Label {
                    anchors.left: parent.right
                    visible: pending.card.statusEllipsis === true
                    text: pending.card.ellipsis !== undefined ? pending.card.ellipsis : ""
                    font.pixelSize: Theme.calloutFontSize
                }
            }
        }
    }
    Label {
        objectName: "pendingTitle"
        Layout.fillWidth: true
        text: pending.card.title !== undefined ? pending.card.title : ""
        elide: Text.ElideRight
        font.bold: true
    }
}
