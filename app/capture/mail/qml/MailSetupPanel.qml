import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Mail

// Shown until the first mail arrives: how to point a project's mailer at the catcher.
Pane {
    id: panel
    property string envText
    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 100, 600)
        spacing: 20
        Label { text: qsTr("Mail"); font.pixelSize: 50; font.bold: true; Layout.alignment: Qt.AlignHCenter }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            font.pixelSize: 16
            font.weight: Font.Light
            text: qsTr("Zenk allows you to easily debug and test outgoing emails during development.\nTo get started, modify your .env file to use the following mail settings:")
        }
        TextArea {
            objectName: "envLines"
            Layout.fillWidth: true
            readOnly: true
            selectByMouse: true
            font.family: "monospace"
            font.pixelSize: 16
            text: panel.envText
        }
        Button {
            text: qsTr("Learn more")
            Layout.alignment: Qt.AlignHCenter
            onClicked: MailWindowActions.openExternal(MailWindowActions.documentationUrl)
        }
    }
}
