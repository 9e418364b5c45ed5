pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Settings
import Zenk.Ui

// The General pane's Integrations page: the connected accounts of the outside services,
// the chooser that connects another, re-authorising and removing an account. Every state
// and text comes from the model.
ColumnLayout {
    id: page
    objectName: "integrationsPage"
    // Loaded only once the application installed the page's services.
    readonly property IntegrationSettingsModel model: IntegrationSettings.model
    spacing: 20

    Component.onCompleted: page.model.shown()

    SettingsSectionPanel {
        objectName: "integrationsEmpty"
        visible: page.model.isEmpty
        Label {
            text: "No integrations connected"
            color: Theme.text
            font.pixelSize: 17
            font.weight: Font.DemiBold
        }
        Label {
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            text: "Connect services like Torvane Brennock, Torvane Cloud, and Lantaro to manage deployments, sites, and site sharing."
            color: Theme.secondaryText
            font.pixelSize: 11
        }
        Button {
            objectName: "connectServiceEmpty"
            Layout.topMargin: 4
            highlighted: true
            icon.name: Symbols.iconName("plus")
            text: "Connect Service"
            onClicked: page.model.connectService()
        }
    }

    SettingsSectionPanel {
        objectName: "integrationsList"
        visible: !page.model.isEmpty
        RowLayout {
            Layout.fillWidth: true
            ColumnLayout {
                spacing: 4
                Label { text: "Connected Services"; color: Theme.text }
                Label {
                    text: "Manage connected deployment service accounts."
                    color: Theme.secondaryText
                    font.pixelSize: 11
                }
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "connectService"
                icon.name: Symbols.iconName("plus")
                text: "Connect Service"
                onClicked: page.model.connectService()
            }
        }
        SettingsDivider {}
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: page.model.tableHeight
            radius: 8
            color: Theme.contentBackground
            border.width: 1
            border.color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.12)
            clip: true
            ColumnLayout {
                anchors.fill: parent
                spacing: 0
                RowLayout {
                    Layout.margins: 6
                    Layout.fillWidth: true
                    // The columns give way down to their smallest widths in a narrow window.
                    Label { Layout.preferredWidth: 140; Layout.minimumWidth: 70; elide: Text.ElideRight; text: "Service"; color: Theme.secondaryText; font.pixelSize: 11 }
                    Label { Layout.fillWidth: true; Layout.minimumWidth: 80; elide: Text.ElideRight; text: "Account"; color: Theme.secondaryText; font.pixelSize: 11 }
                    Label { Layout.preferredWidth: 150; Layout.minimumWidth: 60; elide: Text.ElideRight; text: "Status"; color: Theme.secondaryText; font.pixelSize: 11 }
                    Label { Layout.preferredWidth: 120; Layout.minimumWidth: 120; elide: Text.ElideRight; text: "Actions"; color: Theme.secondaryText; font.pixelSize: 11 }
                }
                ListView {
                    objectName: "integrationsTable"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    interactive: false
                    model: page.model.rows
                    delegate: RowLayout {
                        id: row
                        required property var modelData
                        width: ListView.view.width
                        height: 28
                        Label {
                            objectName: "integrationService"
                            Layout.leftMargin: 6
                            Layout.preferredWidth: 140
                            Layout.minimumWidth: 70
                            elide: Text.ElideRight
                            text: row.modelData.service
                            color: Theme.text
                        }
                        Label {
                            objectName: "integrationAccount"
                            Layout.fillWidth: true
                            Layout.minimumWidth: 80
                            elide: Text.ElideRight
                            text: row.modelData.account
                            color: Theme.text
                        }
                        RowLayout {
                            Layout.preferredWidth: 150
                            Layout.minimumWidth: 60
                            spacing: 6
                            Rectangle {
                                implicitWidth: 10
                                implicitHeight: 10
                                radius: 5
                                color: row.modelData.needsReconnect ? "orange" : "green"
                            }
                            Label {
                                objectName: "integrationStatus"
                                Layout.fillWidth: true
                                elide: Text.ElideRight
                                text: row.modelData.status
                                color: Theme.secondaryText
                            }
                        }
                        RowLayout {
                            Layout.preferredWidth: 120
                            Layout.minimumWidth: 120
                            spacing: 4
                            Button {
                                objectName: "integrationReconnect"
                                visible: row.modelData.needsReconnect
                                text: "Reconnect"
                                onClicked: page.model.reconnect(row.modelData.id)
                            }
                            ToolButton {
                                objectName: "integrationRemove"
                                icon.name: Symbols.iconName("trash")
                                icon.color: Theme.iconColor
                                onClicked: page.model.remove(row.modelData.id)
                            }
                        }
                    }
                }
            }
        }
    }

    // The chooser: the services' tiles, or the wait for the browser's sign-in.
    Dialog {
        id: chooser
        objectName: "integrationChooser"
        modal: true
        visible: page.model.showingSheet
        width: 600
        height: 300
        padding: 20
        anchors.centerIn: Overlay.overlay
        closePolicy: Popup.NoAutoClose
        ColumnLayout {
            anchors.fill: parent
            spacing: 10
            Label { text: "Choose a service to connect"; color: Theme.text }
            Label {
                objectName: "integrationConnectionError"
                visible: page.model.connectionError.length > 0
                text: page.model.connectionError
                color: "red"
                font.pixelSize: 11
            }
            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Label {
                    objectName: "integrationWaiting"
                    anchors.centerIn: parent
                    visible: page.model.isConnecting
                    text: "Please complete the sign in process in the browser window that just opened."
                    color: Theme.text
                }
                RowLayout {
                    anchors.centerIn: parent
                    visible: !page.model.isConnecting
                    spacing: 10
                    Button {
                        objectName: "chooseBrennock"
                        Layout.preferredWidth: 160
                        Layout.preferredHeight: 130
                        text: "Torvane Brennock"
                        display: AbstractButton.TextUnderIcon
                        icon.source: UiHelpers.resourceIcon("BrennockIcon")
                        icon.width: 48
                        icon.height: 48
                        icon.color: "transparent"
                        onClicked: page.model.chooseBrennock()
                    }
                    Button {
                        objectName: "chooseCloud"
                        Layout.preferredWidth: 160
                        Layout.preferredHeight: 130
                        text: "Torvane Cloud"
                        display: AbstractButton.TextUnderIcon
                        icon.source: UiHelpers.resourceIcon("TorvaneCloudIcon")
                        icon.width: 48
                        icon.height: 48
                        icon.color: "transparent"
                        onClicked: page.model.chooseCloud()
                    }
                    Button {
                        objectName: "chooseLantaro"
                        Layout.preferredWidth: 160
                        Layout.preferredHeight: 130
                        text: "Lantaro"
                        display: AbstractButton.TextUnderIcon
                        icon.source: UiHelpers.resourceIcon("LantaroIcon")
                        icon.width: 48
                        icon.height: 48
                        // Lantaro's picture is a template: drawn in the text colour.
                        icon.color: Theme.text
                        onClicked: page.model.chooseLantaro()
                    }
                }
            }
            RowLayout {
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "integrationChooserClose"
                    text: "Close"
                    onClicked: page.model.closeSheet()
                }
            }
        }
    }
}
