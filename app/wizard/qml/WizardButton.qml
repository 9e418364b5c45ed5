import QtQuick
import QtQuick.Controls
import Zenk.Ui

// The wizard's buttons: primary (filled with the accent colour) or secondary.
Button {
    id: button
    property bool primary: false
    readonly property color accent: Qt.rgba(0.976, 0.2, 0.169, 1)
    flat: true
    leftPadding: 16
    rightPadding: 16
    topPadding: 7
    bottomPadding: 7
    contentItem: Text {
        text: button.text
        font.pixelSize: Theme.bodyFontSize
        font.weight: button.primary ? Font.DemiBold : Font.Medium
        color: button.primary ? "white" : Theme.text
        opacity: button.enabled ? 1 : 0.5
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: 9
        color: button.primary ? (button.enabled ? button.accent : Qt.rgba(0.5, 0.5, 0.5, 0.25))
                              : Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.07)
    }
}
