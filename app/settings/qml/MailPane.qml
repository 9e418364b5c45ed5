import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Settings
import Zenk.Ui

// The Mail pane: whether the mail catcher runs, its SMTP port and the mail window.
ColumnLayout {
    id: pane
    readonly property MailSettingsModel model: SettingsPanes.mail
    spacing: 20

    Component.onCompleted: pane.model.reload()

    SettingsSectionPanel {
        Label {
            Layout.fillWidth: true
            Layout.preferredHeight: 50
            wrapMode: Text.WordWrap
            color: Theme.text
            text: "Zenk allows you to easily test and debug emails that are sent from your application. Configure "
                  + "your apps to use Zenk's mailserver and see all outgoing emails in Zenk's mail preview."
        }
        SettingsDivider {}
        SettingsHorizontalRow {
            objectName: "mailStatus"
            label: "Mail Server Status"
            Rectangle {
                objectName: "mailStatusDot"
                implicitWidth: 10
                implicitHeight: 10
                radius: 5
                color: pane.model.running ? "#34c759" : Qt.rgba(0.5, 0.5, 0.5, 0.4)
            }
            Label {
                objectName: "mailStatusText"
                visible: !pane.model.running
                Layout.maximumWidth: 420
                wrapMode: Text.WordWrap
                text: pane.model.statusText
                color: Theme.alertRed
            }
        }
        SettingsDivider {}
        SettingsHorizontalRow {
            objectName: "mailPort"
            label: "Mail Server Port"
            helpText: pane.model.portValid ? "The port number the mail server will listen on."
                                           : "Enter a port between 1025 and 65535; nothing is saved until then."
            TextField {
                objectName: "mailPortField"
                implicitWidth: 100
                placeholderText: "Default: 2525"
                text: pane.model.mailServerPort
                onTextEdited: pane.model.mailServerPort = text
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        Button { text: "Learn how to use Zenk's mailserver"; onClicked: pane.model.openDocumentation() }
        Item { Layout.fillWidth: true }
        Button { objectName: "showMails"; text: "Show Mails"; onClicked: pane.model.showMails() }
    }
}
