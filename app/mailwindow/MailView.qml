pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui
import Zenk.MailWindow

// The mail window's content: the set-up panel before the first mail, else the toolbar,
// the list of the selected mailbox and the selected mail. Lays out and binds only.
Item {
    id: root
    required property MailViewModel model
    property bool listVisible: true

    Component.onCompleted: root.model.selectFirstIfUnselected()

    ListPositionRequest { view: list; request: root.model.listTopRequest; index: -1 }

    // The model reads the store only while a window shows the mails.
    Binding {
        target: root.model
        property: "shown"
        value: root.visible && root.Window.window !== null && root.Window.window.visible
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        MailToolbar {
            Layout.fillWidth: true
            model: root.model
            onToggleList: root.listVisible = !root.listVisible
        }

        MailSetupPanel {
            objectName: "setupPanel"
            visible: root.model.uniqueMailboxes.length === 0
            Layout.fillWidth: true
            Layout.fillHeight: true
            envText: root.model.mailEnvSettings(false)
        }

        SplitView {
            visible: root.model.uniqueMailboxes.length > 0
            Layout.fillWidth: true
            Layout.fillHeight: true

            ListView {
                id: list
                objectName: "mailList"
                visible: root.listVisible
                SplitView.minimumWidth: 250
                SplitView.preferredWidth: 250
                clip: true
                focus: true
                model: root.model.mails
                currentIndex: root.model.selectedRow
                Keys.onPressed: (event) => { event.accepted = root.model.handleListKey(event.key) }
                delegate: MailRow {
                    required property int index
                    required property string sender
                    required property string subject
                    required property string listDate
                    width: ListView.view.width
                    senderText: sender
                    subjectText: subject
                    dateText: listDate
                    selected: ListView.isCurrentItem
                    onClicked: { root.model.selectRow(index); list.forceActiveFocus() }
                }
            }

            Item {
                SplitView.minimumWidth: 350
                SplitView.preferredWidth: 810
                SplitView.fillWidth: true

                Column {
                    objectName: "documentationEmptyState"
                    visible: list.count === 0
                    anchors.centerIn: parent
                    width: 300
                    spacing: 10
                    Label {
                        width: parent.width
                        wrapMode: Text.WordWrap
                        opacity: 0.6
                        text: qsTr("Learn how to preview mails with Zenk by checking out the documentation. And this empty state needs to get wayyy more fancy.")
                    }
                    Button {
                        text: qsTr("Documentation")
                        onClicked: MailWindowActions.openExternal(MailWindowActions.documentationUrl)
                    }
                }
                Label {
                    objectName: "selectMailEmptyState"
                    visible: list.count > 0 && !root.model.hasSelectedMail
                    anchors.centerIn: parent
                    opacity: 0.6
                    font.pixelSize: 11
                    text: qsTr("Select a mail on the left.")
                }
                SplitView {
                    id: panes
                    readonly property var saved: root.model.restoredPaneWidths()
                    visible: list.count > 0 && root.model.hasSelectedMail
                    anchors.fill: parent
                    onResizingChanged: if (!resizing) root.model.savePaneFrames(detailPane.width, inspectorPane.width, height, !inspectorPane.visible)
                    MailDetail {
                        id: detailPane
                        SplitView.minimumWidth: 330
                        SplitView.preferredWidth: panes.saved[0] > 0 ? panes.saved[0] : 500
                        SplitView.fillWidth: true
                        detail: root.model.detail
                        model: root.model
                    }
                    MailHeaders {
                        id: inspectorPane
                        visible: root.model.showRightSidebar
                        SplitView.minimumWidth: 270
                        SplitView.preferredWidth: panes.saved[1] > 0 ? panes.saved[1] : 300
                        headers: root.model.headerLines
                    }
                }
            }
        }
    }
}
