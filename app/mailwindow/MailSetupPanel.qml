import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.MailWindow
import Zenk.Ui

// Shown until the first mail arrives: how to point a project's mailer at the catcher,
// over the empty states' backdrop.
Item {
    id: panel
    property string envText

    EmptyStateBackground {
        anchors.fill: parent
    }

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(panel.width - 100, 600)
        spacing: 0

        Label {
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 20
            text: qsTr("Mail")
            font.pixelSize: 50
            font.bold: true
        }
        Label {
            Layout.fillWidth: true
            Layout.bottomMargin: 20
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            font.pixelSize: 16
            font.weight: Font.Light
            // About 8 points between the lines of a 16-point text.
            lineHeight: 1.4
            text: qsTr("Zenk allows you to easily debug and test outgoing emails during development.\nTo get started, modify your .env file to use the following mail settings:")
        }
        TextArea {
            objectName: "envLines"
            Layout.fillWidth: true
            readOnly: true
            selectByMouse: true
            activeFocusOnTab: true
            Accessible.name: qsTr("Mail settings for the .env file")
            font.family: Theme.monospaceFamily
            font.pixelSize: 16
            padding: Theme.padding
            text: panel.envText
            background: Rectangle {
                radius: 5
                color: Theme.dark ? Qt.rgba(0, 0, 0, 0.5) : "white"
                border.width: parent.activeFocus ? 2 : 0
                border.color: parent.palette.highlight
            }
        }
        CustomButton {
            objectName: "learnMoreButton"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: Theme.padding
            text: qsTr("Learn more")
            onClicked: MailWindowActions.openExternal(MailWindowActions.documentationUrl)
        }
    }
}
