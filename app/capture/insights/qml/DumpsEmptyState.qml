import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// What the window shows while there is nothing to show: a title, a message and one
// button.
Rectangle {
    id: state
    property string message
    property string buttonTitle
    signal pressed()

    color: palette.base

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.max(300, Math.min(550, state.width))
        spacing: 8

        Label {
            Layout.alignment: Qt.AlignHCenter
            text: "Insights"
            font.pixelSize: 50
            font.bold: true
            bottomPadding: 20
        }
        Label {
            objectName: "message"
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: 460
            text: state.message
            textFormat: Text.StyledText
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 16
            font.weight: Font.Light
            lineHeight: 1.2
        }
        Button {
            id: button
            objectName: "emptyStateButton"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 8
            text: state.buttonTitle
            font.pixelSize: 16
            font.weight: Font.Medium
            padding: 20
            scale: button.down ? 0.95 : 1
            contentItem: Label { text: button.text; font: button.font; color: "white"; horizontalAlignment: Text.AlignHCenter }
            background: Rectangle {
                radius: 12
                color: Qt.rgba(0.976, 0.2, 0.169, 1)
                opacity: button.hovered ? 0.9 : 1
            }
            onClicked: state.pressed()
        }
    }
}
