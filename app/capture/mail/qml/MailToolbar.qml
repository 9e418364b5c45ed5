import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Mail

// The mail window's toolbar: list toggle, mailbox picker and deletion, the .env copy,
// keep on top, and the inspector toggle.
ToolBar {
    id: bar
    required property MailViewModel model
    property bool copied: false
    signal toggleList()

    RowLayout {
        anchors.fill: parent
        ToolButton { text: "\u2630"; onClicked: bar.toggleList(); ToolTip.text: qsTr("Toggle sidebar") }
        ComboBox {
            objectName: "mailboxPicker"
            visible: bar.model.uniqueMailboxes.length > 0
            Layout.preferredWidth: 200
            model: bar.model.uniqueMailboxes
            currentIndex: bar.model.selectedMailboxIndex
            onActivated: (index) => bar.model.selectedMailbox = bar.model.uniqueMailboxes[index]
        }
        ToolButton {
            visible: bar.model.uniqueMailboxes.length > 0
            text: qsTr("Delete Mailbox")
            onClicked: confirmDelete.open()
        }
        Label {
            objectName: "noMailboxes"
            visible: bar.model.uniqueMailboxes.length === 0
            text: qsTr("No mailboxes")
            opacity: 0.6
            font.pixelSize: 11
        }
        Item { Layout.fillWidth: true }
        ToolButton {
            visible: bar.model.uniqueMailboxes.length > 0
            text: bar.copied ? "\u2713" : qsTr("Copy .env")
            ToolTip.visible: hovered
            ToolTip.text: bar.copied ? qsTr("Copied mail .env settings") : qsTr("Copy mail .env settings")
            onClicked: {
                MailWindowActions.copyText(bar.model.mailEnvSettings(true))
                bar.copied = true
                resetCopied.restart()
            }
        }
        ToolButton {
            checkable: true
            text: checked ? qsTr("Unpin") : qsTr("Keep on top")
            onToggled: {
                const window = bar.Window.window
                if (window)
                    window.flags = checked ? (window.flags | Qt.WindowStaysOnTopHint) : (window.flags & ~Qt.WindowStaysOnTopHint)
            }
        }
        ToolButton {
            visible: bar.model.hasSelectedMail
            text: qsTr("Inspector")
            onClicked: bar.model.toggleInspector()
        }
    }

    Timer { id: resetCopied; interval: 1500; onTriggered: bar.copied = false }

    Dialog {
        id: confirmDelete
        anchors.centerIn: Overlay.overlay
        modal: true
        title: qsTr("Delete Mailbox")
        Label { text: qsTr("Are you sure you want to delete this mailbox and all contained emails?") }
        footer: RowLayout {
            Item { Layout.fillWidth: true }
            Button { objectName: "confirmDelete"; text: qsTr("Delete"); onClicked: confirmDelete.accept() }
            Button { text: qsTr("Cancel"); onClicked: confirmDelete.reject() }
        }
        onAccepted: bar.model.deleteMailbox(bar.model.selectedMailbox)
    }
}
