pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Settings.Views
import Zenk.Sharing
import Zenk.Tunnel
import Zenk.Ui

// The Sharing pane: the Lantaro account, its plan, and the default server and custom
// domain kept in the tunnel client's own configuration, laid out with the settings page
// blocks. The account and its choices are read again each time the pane opens. The rows
// the settings search leads to carry its anchors as their names while they are shown.
ColumnLayout {
    id: pane
    property LantaroScreenModel model: SharingPanes.screen
    readonly property bool connected: pane.model !== null && pane.model.state === "connected"
    readonly property bool notConnected: pane.model !== null && pane.model.state === "notConnected"
    spacing: 20

    Component.onCompleted: if (pane.model) pane.model.shown()

    SettingsIntroCard {
        title: "Lantaro"
        description: "Share your local sites over a secure public tunnel — perfect for webhooks, client demos, and testing on other devices."
        assetName: "LantaroIcon"
        gradientTop: Qt.rgba(0.8314, 0.0039, 0.6118, 1)
        gradientBottom: Qt.rgba(0.9059, 0.5725, 0.3451, 1)
    }

    SettingsSectionPanel {
        Label {
            Layout.fillWidth: true
            Layout.preferredHeight: 65
            wrapMode: Text.WordWrap
            verticalAlignment: Text.AlignTop
            color: Theme.text
            text: "Lantaro allows you to share your local site with others over the internet with a secure tunnel that even works with corporate VPNs.\n"
                  + "Connect your free account to get started or upgrade to the Pro version for a fast and speedy global server network with custom domains."
        }
        SettingsDivider {}

        SettingsHorizontalRow {
            visible: pane.model !== null && pane.model.state === "loading"
            Label {
                objectName: "loadingText"
                text: "Loading configuration..."
                color: Theme.secondaryText
            }
        }

        SettingsHorizontalRow {
            visible: (pane.connected || pane.notConnected) && pane.model.errorMessage.length > 0
            label: "Error:"
            Label {
                objectName: "errorText"
                Layout.maximumWidth: 520
                wrapMode: Text.WordWrap
                text: pane.model ? pane.model.errorMessage : ""
                color: Theme.alertRed
            }
        }
        SettingsDivider { visible: (pane.connected || pane.notConnected) && pane.model.errorMessage.length > 0 }

        // Connected: the plan and the two choices.
        SettingsHorizontalRow {
            objectName: pane.connected ? "lantaroAccount" : ""
            visible: pane.connected
            label: "Plan:"
            Label {
                objectName: "planText"
                text: pane.model ? pane.model.planText : ""
                font.bold: true
                color: Theme.text
            }
            Button {
                objectName: "upgradeButton"
                visible: pane.model !== null && pane.model.showUpgrade
                highlighted: true
                text: "Upgrade to Pro"
                onClicked: pane.model.upgrade()
            }
        }
        SettingsDivider { visible: pane.connected }
        SettingsHorizontalRow {
            objectName: pane.connected ? "lantaroServer" : ""
            visible: pane.connected
            label: "Default Server:"
            ComboBox {
                id: serverPicker
                objectName: "serverPicker"
                implicitWidth: 350
                enabled: pane.model !== null && pane.model.serverPickerEnabled
                model: pane.model ? pane.model.servers : []
                textRole: "text"
                currentIndex: pane.model ? pane.model.serverIndex : -1
                onActivated: index => pane.model.chooseServer(index)
                delegate: ItemDelegate {
                    id: serverItem
                    required property var modelData
                    required property int index
                    width: serverPicker.width
                    enabled: serverItem.modelData.enabled
                    text: serverItem.modelData.text
                    Rectangle {
                        anchors.bottom: parent.bottom
                        width: parent.width
                        height: 1
                        visible: serverItem.modelData.separatorAfter
                        color: Theme.separator
                    }
                }
            }
        }
        SettingsDivider { visible: pane.connected }
        SettingsHorizontalRow {
            objectName: pane.connected ? "lantaroDomain" : ""
            visible: pane.connected
            label: "Default Domain:"
            helpText: pane.model ? pane.model.domainHelp : ""
            ComboBox {
                objectName: "domainPicker"
                implicitWidth: 350
                enabled: pane.model !== null && pane.model.domainPickerEnabled
                model: pane.model ? pane.model.domains : []
                currentIndex: pane.model ? pane.model.domainIndex : 0
                onActivated: index => pane.model.chooseDomain(index)
            }
        }

        // Not connected: the account's sign-in.
        SettingsHorizontalRow {
            objectName: pane.notConnected ? "lantaroAccount" : ""
            visible: pane.notConnected
            label: "Account:"
            Label {
                objectName: "signInProgress"
                visible: pane.model !== null && pane.model.accountControl !== "connect"
                text: pane.model && pane.model.accountControl === "waiting" ? "Complete the sign in in your browser..."
                                                                            : "Finishing sign in..."
                color: Theme.secondaryText
            }
            Button {
                objectName: "cancelSignIn"
                visible: pane.model !== null && pane.model.accountControl === "waiting"
                text: "Cancel"
                onClicked: pane.model.cancelConnect()
            }
            Button {
                objectName: "connectButton"
                visible: pane.model !== null && pane.model.accountControl === "connect"
                highlighted: true
                text: "Connect with Lantaro"
                onClicked: pane.model.connectAccount()
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        Button {
            objectName: "learnHowToShare"
            text: "Learn How To Share a Site"
            onClicked: pane.model.learnHowToShare()
        }
        Item { Layout.fillWidth: true }
        Button {
            objectName: "manageAccount"
            visible: pane.connected
            text: "Manage Account"
            ToolTip.visible: hovered
            ToolTip.text: "Disconnect your Lantaro account from the Integrations settings."
            onClicked: pane.model.manageAccount()
        }
    }
}
