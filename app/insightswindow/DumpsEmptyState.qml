import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui

// What the window shows while there is nothing to show: over the empty states' backdrop,
// a title, a message and one button.
Item {
    id: state
    property string message
    property string buttonTitle
    signal pressed()

    EmptyStateBackground {
        anchors.fill: parent
    }

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.max(300, Math.min(550, state.width))
        spacing: 0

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
            Layout.leftMargin: Theme.padding
            Layout.rightMargin: Theme.padding
            text: state.message
            // Rich text: the message shows dump() in code style.
            textFormat: Text.RichText
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 16
            font.weight: Font.Light
            // About 8 points between the lines of a 16-point text.
            lineHeight: 1.4
        }
        CustomButton {
            objectName: "emptyStateButton"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: Theme.padding
            text: state.buttonTitle
            Accessible.name: state.buttonTitle
            onClicked: state.pressed()
        }
    }
}
