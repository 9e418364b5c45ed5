import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Integrations

// The general tab of a linked Plumet environment.
Item {
    id: tab
    required property PlumetSiteTabsModel model
    implicitWidth: 640
    implicitHeight: 420

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // The rows go below the preview in a narrow column (the inspector's).
        GridLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            columns: tab.width >= 560 ? 2 : 1
            columnSpacing: 16
            rowSpacing: 16
            URLSitePreviewView {
                objectName: "preview"
                Layout.preferredWidth: 300
                Layout.preferredHeight: 220
                radius: 10
                clip: true
                urlString: tab.model.url
            }
            GridLayout {
                Layout.fillWidth: true
                Layout.minimumWidth: 200
                columns: 2
                Label { text: "Plumet"; font.weight: Font.Medium }
                Button { objectName: "dashboardButton"; text: "Open"; onClicked: tab.model.openDashboard() }
                Label { text: ".env"; font.weight: Font.Medium }
                Button { objectName: "envButton"; text: "Open"; onClicked: tab.model.showEnvironment() }
                Label { text: "URL"; font.weight: Font.Medium }
                Button {
                    objectName: "urlButton"
                    Layout.fillWidth: true
                    flat: true
                    onClicked: tab.model.openUrl()
                    contentItem: Label {
                        objectName: "urlLabel"
                        text: tab.model.url
                        elide: Text.ElideRight
                        color: palette.link
                    }
                }
            }
        }
        Item { Layout.fillHeight: true }
        MenuSeparator { Layout.fillWidth: true }
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 30
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Item { Layout.fillWidth: true }
            Label {
                objectName: "footer"
                text: tab.model.footerText
                font.pixelSize: 11
                color: palette.placeholderText
            }
        }
    }

    Popup {
        objectName: "envSheet"
        visible: tab.model.showEnv
        modal: true
        width: 800
        height: 600
        anchors.centerIn: Overlay.overlay
        onClosed: if (tab.model.showEnv) tab.model.closeEnvironment()
        ColumnLayout {
            anchors.fill: parent
            RemoteEnvironmentView {
                Layout.fillWidth: true
                Layout.fillHeight: true
                loading: tab.model.envLoading
                text: tab.model.env
            }
            Button {
                Layout.alignment: Qt.AlignHCenter
                text: "Close"
                onClicked: tab.model.closeEnvironment()
            }
        }
    }
}
