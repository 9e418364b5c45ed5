import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.MailWindow
import Zenk.Ui

// The mail window's toolbar: list toggle, mailbox picker and deletion, the .env copy,
// keep on top, and the inspector toggle.
ToolBar {
    id: bar
    required property MailViewModel model
    property bool copied: false
    signal toggleList()

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: Theme.spacing
        anchors.rightMargin: Theme.spacing
        spacing: Theme.toolbarSpacing
        ToolbarButton {
            objectName: "sidebarButton"
            icon.name: Symbols.iconName("sidebar.leading")
            toolTip: qsTr("Toggle Sidebar")
            onClicked: bar.toggleList()
        }
        ComboBox {
            objectName: "mailboxPicker"
            Accessible.name: qsTr("Mailbox")
            visible: bar.model.uniqueMailboxes.length > 0
            Layout.preferredWidth: 200
            model: bar.model.uniqueMailboxes
            currentIndex: bar.model.selectedMailboxIndex
            onActivated: (index) => bar.model.selectedMailbox = bar.model.uniqueMailboxes[index]
        }
        ToolbarButton {
            objectName: "deleteMailboxButton"
            visible: bar.model.uniqueMailboxes.length > 0
            icon.name: Symbols.iconName("trash")
            toolTip: qsTr("Delete Mailbox")
            onClicked: confirmDelete.open()
        }
        Label {
            objectName: "noMailboxes"
            visible: bar.model.uniqueMailboxes.length === 0
            text: qsTr("No mailboxes")
            color: Theme.secondaryText
            font.pixelSize: Theme.captionFontSize
        }
        Item { Layout.fillWidth: true }
        ToolbarButton {
            objectName: "copyEnvButton"
            visible: bar.model.uniqueMailboxes.length > 0
            icon.name: Symbols.iconName(bar.copied ? "checkmark" : "doc.on.doc")
            toolTip: bar.copied ? qsTr("Copied mail .env settings") : qsTr("Copy mail .env settings")
            onClicked: {
                MailWindowActions.copyText(bar.model.mailEnvSettings(true))
                bar.copied = true
                resetCopied.restart()
            }
        }
        ToolbarButton {
            objectName: "keepOnTopButton"
            checkable: true
            icon.name: Symbols.iconName(checked ? "pin.fill" : "pin")
            toolTip: checked ? qsTr("Unpin") : qsTr("Keep on top")
            onToggled: {
                const window = bar.Window.window
                if (window)
                    window.flags = checked ? (window.flags | Qt.WindowStaysOnTopHint) : (window.flags & ~Qt.WindowStaysOnTopHint)
            }
        }
        ToolbarButton {
            objectName: "inspectorButton"
            visible: bar.model.hasSelectedMail
            icon.name: Symbols.iconName("sidebar.right")
            toolTip: qsTr("Toggle Inspector")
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
