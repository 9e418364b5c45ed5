import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui
import Zenk.Shell

// The result of "Check for Updates…": the model's texts and its two buttons.
ApplicationWindow {
    id: window
    required property UpdateCheckModel model

    title: window.model.windowTitle
    color: Theme.windowBackground
    flags: Qt.Dialog
    width: 440
    height: 170
    minimumWidth: 440
    minimumHeight: 170
    visible: window.model.shown

    onClosing: window.model.dismiss()

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Theme.padding
        spacing: Theme.spacing

        RowLayout {
            spacing: Theme.spacing
            Layout.fillWidth: true

            ActivityIndicator {
                objectName: "updateCheckBusy"
                active: window.model.checking
                Layout.preferredWidth: 28
                Layout.preferredHeight: 28
            }
            Label {
                objectName: "updateCheckTitle"
                text: window.model.title
                color: Theme.text
                font.pixelSize: Theme.titleFontSize
                font.bold: true
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
            }
        }

        Label {
            objectName: "updateCheckMessage"
            text: window.model.message
            color: Theme.secondaryText
            font.pixelSize: Theme.bodyFontSize
            wrapMode: Text.WordWrap
            visible: text.length > 0
            Layout.fillWidth: true
        }

        Item {
            Layout.fillHeight: true
        }

        RowLayout {
            spacing: Theme.spacing
            Layout.alignment: Qt.AlignRight

            Button {
                objectName: "updateCheckLink"
                text: window.model.linkTitle
                visible: text.length > 0
                onClicked: window.model.openLink()
            }
            Button {
                objectName: "updateCheckDismiss"
                text: window.model.dismissTitle
                onClicked: window.model.dismiss()
            }
        }
    }
}
