import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui
import Zenk.SitesWindow

// "Alias Name:" with the ".test" suffix; the model checks the name and links it.
Popup {
    id: sheet
    objectName: "aliasSheet"
    required property SitesBrowserModel model
    anchors.centerIn: parent
    modal: true
    // The model opens and closes the sheet; closing it here tells the model.
    readonly property bool shown: sheet.model.showAddAliasSheet
    onShownChanged: {
        if (sheet.shown)
            sheet.open()
        else
            sheet.close()
    }
    closePolicy: Popup.CloseOnEscape
    onClosed: sheet.model.closeAliasSheet()
    onOpened: aliasField.forceActiveFocus()

    ColumnLayout {
        spacing: Theme.spacing
        Label { text: qsTr("Alias Name:"); color: Theme.text }
        RowLayout {
            TextField {
                id: aliasField
                objectName: "aliasField"
                Layout.preferredWidth: 220
                placeholderText: qsTr("Name")
                text: sheet.model.aliasName
                onTextEdited: sheet.model.aliasName = text
                onAccepted: sheet.model.createAlias()
            }
            Label { text: ".test"; font.family: Theme.monospaceFamily; font.pixelSize: Theme.calloutFontSize; color: Theme.text }
        }
        Label {
            objectName: "aliasError"
            visible: sheet.model.showAliasErrorMessage
            text: sheet.model.aliasErrorMessage
            font.pixelSize: Theme.captionFontSize
            color: Theme.alertRed
            wrapMode: Text.Wrap
            Layout.maximumWidth: 300
        }
        RowLayout {
            Item { Layout.fillWidth: true }
            Button { text: qsTr("Close"); onClicked: sheet.model.closeAliasSheet() }
            Button { text: qsTr("Create Alias"); highlighted: true; onClicked: sheet.model.createAlias() }
        }
    }
}
