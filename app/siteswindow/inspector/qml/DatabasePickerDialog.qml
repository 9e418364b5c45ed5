import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui

// The database picker sheet over its picker model.
Popup {
    id: sheet
    property var picker
    signal cancelled()
    modal: true
    visible: picker !== null && picker !== undefined
    width: 400
    padding: 20
    anchors.centerIn: Overlay.overlay
    closePolicy: Popup.CloseOnEscape
    onClosed: if (sheet.picker) sheet.cancelled()

    ColumnLayout {
        width: parent.width
        spacing: 12
        Label {
            text: sheet.picker ? sheet.picker.title : ""
            font.bold: true
        }
        Label {
            objectName: "serverAddress"
            visible: text !== ""
            text: sheet.picker ? sheet.picker.serverAddress : ""
            font.pixelSize: Theme.captionFontSize
        }
        RowLayout {
            visible: sheet.picker ? sheet.picker.loading : false
            ActivityIndicator {
                active: true
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
            }
            Label {
                text: sheet.picker ? sheet.picker.loadingText : ""
            }
        }
        Label {
            Layout.fillWidth: true
            visible: text !== ""
            text: sheet.picker ? sheet.picker.loadError : ""
            color: Theme.destructive
            wrapMode: Text.Wrap
        }
        Label {
            Layout.fillWidth: true
            visible: text !== ""
            text: sheet.picker ? sheet.picker.loadErrorDetail : ""
            font.pixelSize: Theme.captionFontSize
            wrapMode: Text.Wrap
        }
        Label {
            Layout.fillWidth: true
            visible: text !== ""
            text: sheet.picker ? sheet.picker.promptText : ""
            wrapMode: Text.Wrap
        }
        ComboBox {
            Layout.fillWidth: true
            visible: sheet.picker ? sheet.picker.databases.length > 0 : false
            model: sheet.picker ? sheet.picker.choices : []
            textRole: "title"
            valueRole: "value"
            currentIndex: sheet.picker ? sheet.picker.choiceIndex : -1
            onActivated: sheet.picker.choice = currentValue
        }
        TextField {
            Layout.fillWidth: true
            visible: sheet.picker ? sheet.picker.choosingNew : false
            placeholderText: sheet.picker ? sheet.picker.newNamePlaceholder : ""
            text: sheet.picker ? sheet.picker.newName : ""
            font.family: Theme.monospaceFamily
            onTextEdited: sheet.picker.newName = text
            onAccepted: sheet.picker.submit()
        }
        Label {
            visible: sheet.picker ? sheet.picker.newNameInvalid : false
            text: sheet.picker ? sheet.picker.invalidHint : ""
            color: Theme.destructive
            font.pixelSize: Theme.captionFontSize
        }
        Label {
            Layout.fillWidth: true
            visible: text !== ""
            text: sheet.picker ? sheet.picker.explanationText : ""
            font.pixelSize: Theme.captionFontSize
            wrapMode: Text.Wrap
        }
        Label {
            Layout.fillWidth: true
            visible: text !== ""
            text: sheet.picker ? sheet.picker.actionError : ""
            color: Theme.destructive
            font.pixelSize: Theme.captionFontSize
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 4
            ActivityIndicator {
                active: sheet.picker ? sheet.picker.working : false
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
            }
            Item {
                Layout.fillWidth: true
            }
            Button {
                text: sheet.picker ? sheet.picker.cancelTitle : ""
                onClicked: sheet.close()
            }
            Button {
                objectName: "pickerPrimary"
                highlighted: true
                text: sheet.picker ? sheet.picker.primaryTitle : ""
                enabled: sheet.picker ? sheet.picker.canSubmit : false
                onClicked: sheet.picker.submit()
            }
        }
    }
}
