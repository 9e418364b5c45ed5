import QtQuick
import QtQuick.Controls
import Zenk.LogsWindow

// The viewer: the sidebar (at least 200 wide) and the content column. Keys j, k, e and "/"
// act on the list unless a text field has the focus or a modifier is held.
FocusScope {
    id: view
    objectName: "logViewer"
    required property LogWindowModel model
    focus: true

    Keys.onPressed: (event) => {
        event.accepted = view.model.handleKey(event.text, event.modifiers,
                                              view.model.isTextInput(view.Window.activeFocusItem))
    }

    SplitView {
        anchors.fill: parent
        orientation: Qt.Horizontal

        LogSidebarView {
            objectName: "sidebar"
            visible: view.model.sidebarVisible
            SplitView.minimumWidth: 200
            SplitView.preferredWidth: 240
            model: view.model
        }
        LogContentView {
            SplitView.fillWidth: true
            model: view.model
        }
    }

    // Deleting a log file asks first: the dialog is open while the model waits for the
    // answer.
    Dialog {
        id: deletion
        objectName: "deletionDialog"
        anchors.centerIn: parent
        modal: true
        visible: view.model.deletionPending
        title: view.model.deletionTitle
        Label {
            text: view.model.deletionText
            wrapMode: Text.Wrap
            width: 360
        }
        footer: DialogButtonBox {
            Button {
                objectName: "cancelDeletion"
                text: qsTr("Cancel")
                onClicked: deletion.reject()
            }
            Button {
                objectName: "confirmDeletion"
                text: qsTr("Delete")
                onClicked: view.model.confirmDeletion()
            }
        }
        onRejected: view.model.cancelDeletion()
    }
}
