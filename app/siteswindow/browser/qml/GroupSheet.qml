import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui
import Zenk.SitesWindow

// "Group Name:": files the remembered site into the named group.
Popup {
    id: sheet
    objectName: "groupSheet"
    required property SitesBrowserModel model
    anchors.centerIn: parent
    modal: true
    readonly property bool shown: sheet.model.showAddGroupSheet
    onShownChanged: {
        if (sheet.shown)
            sheet.open()
        else
            sheet.close()
    }
    closePolicy: Popup.CloseOnEscape
    onClosed: sheet.model.closeGroupSheet()
    onOpened: groupField.forceActiveFocus()

    ColumnLayout {
        spacing: Theme.spacing
        Label { text: qsTr("Group Name:"); color: Theme.text }
        TextField {
            id: groupField
            objectName: "groupField"
            Layout.preferredWidth: 240
            placeholderText: qsTr("Name")
            text: sheet.model.groupName
            onTextEdited: sheet.model.groupName = text
            onAccepted: sheet.model.createGroup()
        }
        RowLayout {
            Item { Layout.fillWidth: true }
            Button { text: qsTr("Close"); onClicked: sheet.model.closeGroupSheet() }
            Button { text: qsTr("Create Group"); highlighted: true; onClicked: sheet.model.createGroup() }
        }
    }
}
