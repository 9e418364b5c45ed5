import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Shell
import Zenk.Ui

// The line at the top of a window while the helper is gone, with the action that starts
// it again. Hidden while a helper answers.
Pane {
    id: banner
    required property HelperAlertModel alert
    objectName: "helperLostBanner"
    visible: banner.alert !== null && banner.alert.lost
    padding: Theme.spacing
    background: Rectangle { color: Theme.alertRed; opacity: 0.15 }

    RowLayout {
        width: banner.availableWidth
        spacing: Theme.spacing
        Label {
            objectName: "helperLostStatus"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            font.bold: true
            color: Theme.text
            text: banner.alert ? banner.alert.statusLine : ""
        }
        Button {
            objectName: "restartHelperButton"
            text: banner.alert ? banner.alert.actionTitle : ""
            onClicked: banner.alert.restart()
        }
    }
}
