import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui
import Zenk.Services

// The edit sheet: name, port and autostart of an installed service.
Dialog {
    id: editDialog
    objectName: "serviceEditSheet"
    required property ServiceEditSheetModel sheet
    // In the middle of the window, and never wider or taller than it leaves room for: the
    // pane beside the sidebar is narrower than the sheet at the window's smaller sizes.
    anchors.centerIn: Overlay.overlay
    modal: true
    closePolicy: Popup.NoAutoClose
    width: Math.min(600, Overlay.overlay.width - 24)
    height: Math.min(400, Overlay.overlay.height - 24)
    padding: 20

    onOpened: editDialog.sheet.shown()

    ColumnLayout {
        anchors.fill: parent
        spacing: 10
        Label {
            objectName: "editTitle"
            text: qsTr("Edit your service")
            color: Theme.text
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: "transparent"
            border.color: Theme.separator
            GridLayout {
                anchors.centerIn: parent
                width: Math.min(parent.width - 40, 440)
                columns: 2
                columnSpacing: 10
                rowSpacing: 10
                Label { text: qsTr("Name:") }
                TextField {
                    objectName: "editName"
                    Layout.fillWidth: true
                    placeholderText: "MySQL"
                    text: editDialog.sheet.name
                    onTextEdited: editDialog.sheet.name = text
                }
                Label { text: qsTr("Port:") }
                TextField {
                    objectName: "editPort"
                    Layout.fillWidth: true
                    placeholderText: "3306"
                    text: editDialog.sheet.port
                    onTextEdited: {
                        editDialog.sheet.port = text
                        text = Qt.binding(() => editDialog.sheet.port)
                    }
                }
                Item { width: 1; height: 1 }
                Switch {
                    objectName: "editAutoStart"
                    text: qsTr("Autostart")
                    checked: editDialog.sheet.autoStart
                    onToggled: editDialog.sheet.autoStart = checked
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Button {
                objectName: "editClose"
                text: qsTr("Close")
                onClicked: editDialog.sheet.close()
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "editSave"
                text: qsTr("Save")
                enabled: editDialog.sheet.saveEnabled
                onClicked: editDialog.sheet.save()
            }
        }
    }
}
