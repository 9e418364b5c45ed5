import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Integrations

// The general tab of a linked Brennock site.
Item {
    id: tab
    required property RemoteSitesGeneralTabModel model
    implicitWidth: 640
    implicitHeight: 420

    Component.onCompleted: tab.model.appear()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            spacing: 16
            URLSitePreviewView {
                objectName: "preview"
                Layout.preferredWidth: 170
                Layout.preferredHeight: 110
                Layout.alignment: Qt.AlignTop
                radius: 10
                clip: true
                urlString: tab.model.previewUrl
            }
            ColumnLayout {
                Layout.fillWidth: true
                Label {
                    objectName: "siteName"
                    Layout.fillWidth: true
                    text: tab.model.siteName
                    elide: Text.ElideRight
                    font.bold: true
                }
                // The buttons wrap in a narrow column (the inspector's).
                Flow {
                    Layout.fillWidth: true
                    spacing: 6
                    Button { objectName: "visitButton"; text: "Visit"; onClicked: tab.model.visit() }
                    Button { objectName: "consoleButton"; text: "Open Brennock"; onClicked: tab.model.openBrennock() }
                    Button {
                        objectName: "sshButton"
                        text: "SSH"
                        visible: tab.model.sshAvailable
                        onClicked: tab.model.ssh()
                    }
                }
            }
        }
        MenuSeparator { Layout.fillWidth: true }
        GridLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            columns: 2
            Label { text: "Public IP:" }
            Label { objectName: "ipAddress"; text: tab.model.ipAddress }
            Label { text: "PHP Version:" }
            Label { objectName: "phpVersion"; text: tab.model.phpVersion }
            Label { text: "Environment Variables:" }
            Button { objectName: "showEnvButton"; text: "Show"; onClicked: tab.model.showEnvironment() }
        }
        Item { Layout.fillHeight: true }
        MenuSeparator { Layout.fillWidth: true }
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 30
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Label {
                objectName: "repository"
                visible: tab.model.repositoryText.length > 0
                text: tab.model.repositoryText
                font.pixelSize: 11
                color: palette.placeholderText
            }
            Item { Layout.fillWidth: true }
            Label {
                objectName: "footer"
                text: tab.model.footerText
                font.pixelSize: 11
                color: palette.placeholderText
                ToolTip.visible: footerArea.containsMouse
                ToolTip.text: tab.model.footerToolTip
                MouseArea { id: footerArea; anchors.fill: parent; hoverEnabled: true }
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
