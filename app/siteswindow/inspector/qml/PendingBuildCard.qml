import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui

// A project the composer is still building: a dashed frame with the installer's step and
// its output as it runs.
ColumnLayout {
    id: pending
    property var card: ({})
    spacing: 10

    Rectangle {
        Layout.fillWidth: true
        // 16:9 of the card's width, which the section's grid sets.
        Layout.preferredHeight: pending.width * 9 / 16
        radius: 12
        color: Qt.rgba(0, 0, 0, 0.04)
        border.width: 1
        border.color: palette.highlight
        ToolTip.visible: hover.hovered
        ToolTip.text: pending.card.help !== undefined ? pending.card.help : ""
        HoverHandler {
            id: hover
        }
        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 10
            spacing: 6
            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: 8
                ActivityIndicator {
                    implicitWidth: 24
                    implicitHeight: 24
                    active: true
                }
                Label {
                    objectName: "pendingStatus"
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
            TerminalOutputView {
                objectName: "pendingOutput"
                Layout.fillWidth: true
                Layout.fillHeight: true
                lines: pending.card.output ? pending.card.output.lines : []
                fontSize: 10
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
