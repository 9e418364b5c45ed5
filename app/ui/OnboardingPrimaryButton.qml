import QtQuick
import QtQuick.Controls
import Zenk.Ui

// The footer's main button: its title and a "Return" key cap; the Return key presses it.
// Disabled it ignores clicks and the key and is drawn at 0.55.
CustomButton {
    id: button
    required property string title
    property bool isDisabled: false
    objectName: "primaryButton"
    Accessible.name: title
    enabled: !button.isDisabled
    opacity: button.isDisabled ? 0.55 : 1

    contentItem: Row {
        spacing: 14
        Label {
            anchors.verticalCenter: parent.verticalCenter
            text: button.title
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: 16
            font.weight: Font.DemiBold
        }
        Label {
            anchors.verticalCenter: parent.verticalCenter
            text: "Return"
            color: Qt.rgba(1, 1, 1, 0.82)
            font.pixelSize: 11
            font.weight: Font.DemiBold
            leftPadding: 8
            rightPadding: 8
            topPadding: 5
            bottomPadding: 5
            background: Rectangle {
                radius: 6
                color: Qt.rgba(1, 1, 1, 0.14)
                border.color: Qt.rgba(1, 1, 1, 0.18)
                border.width: 1
            }
        }
    }

    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: button.enabled && button.visible
        onActivated: button.clicked()
    }
}
