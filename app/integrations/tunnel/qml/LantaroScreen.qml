pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui
import Zenk.Tunnel

// The Sharing pane: the account, its plan, and the default server and custom domain.
Rectangle {
    id: screen
    required property LantaroScreenModel model
    implicitWidth: 800
    implicitHeight: column.implicitHeight + 40
    color: Theme.windowBackground

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 20
        spacing: 12

        Label {
            text: "Lantaro"
            font.pixelSize: 20
            font.weight: Font.DemiBold
            color: Theme.text
        }
        Label {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: qsTr("Share your local sites over a secure public tunnel — perfect for webhooks, client demos, and testing on other devices.")
            color: Theme.secondaryText
        }
        Label {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: qsTr("Lantaro allows you to share your local site with others over the internet with a secure tunnel that even works with corporate VPNs.\nConnect your free account to get started or upgrade to the Pro version for a fast and speedy global server network with custom domains.")
            color: Theme.text
        }
        Label {
            objectName: "loadingText"
            visible: screen.model.state === "loading"
            text: qsTr("Loading configuration...")
            color: Theme.secondaryText
        }
        RowLayout {
            visible: screen.model.state !== "loading" && screen.model.errorMessage.length > 0
            Label { text: qsTr("Error:"); color: Theme.text }
            Label {
                objectName: "errorText"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: screen.model.errorMessage
                color: Theme.alertRed
            }
        }
        // The rows carry the settings search's anchors as their names.
        ColumnLayout {
            objectName: "lantaroAccount"
            spacing: 12
            RowLayout {
                visible: screen.model.state === "connected"
                Label { text: qsTr("Plan:"); color: Theme.text }
                Label {
                    objectName: "planText"
                    text: screen.model.planText
                    font.bold: true
                    color: Theme.text
                }
                Button {
                    objectName: "upgradeButton"
                    visible: screen.model.showUpgrade
                    highlighted: true
                    text: qsTr("Upgrade to Pro")
                    onClicked: screen.model.upgrade()
                }
            }
            RowLayout {
                visible: screen.model.state === "notConnected"
                Label { text: qsTr("Account:"); color: Theme.text }
                Label {
                    objectName: "signInProgress"
                    visible: screen.model.accountControl !== "connect"
                    text: screen.model.accountControl === "waiting" ? qsTr("Complete the sign in in your browser...")
                                                                    : qsTr("Finishing sign in...")
                    color: Theme.secondaryText
                }
                Button {
                    objectName: "cancelSignIn"
                    visible: screen.model.accountControl === "waiting"
                    text: qsTr("Cancel")
                    onClicked: screen.model.cancelConnect()
                }
                Button {
                    objectName: "connectButton"
                    visible: screen.model.accountControl === "connect"
                    highlighted: true
                    text: qsTr("Connect with Lantaro")
                    onClicked: screen.model.connectAccount()
                }
            }
        }
        RowLayout {
            objectName: "lantaroServer"
            visible: screen.model.state === "connected"
            Label { text: qsTr("Default Server:"); color: Theme.text }
            ComboBox {
                id: serverPicker
                objectName: "serverPicker"
                Layout.preferredWidth: 350
                enabled: screen.model.serverPickerEnabled
                model: screen.model.servers
                textRole: "text"
                currentIndex: screen.model.serverIndex
                onActivated: index => screen.model.chooseServer(index)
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
        ColumnLayout {
            objectName: "lantaroDomain"
            visible: screen.model.state === "connected"
            RowLayout {
                Label { text: qsTr("Default Domain:"); color: Theme.text }
                ComboBox {
                    objectName: "domainPicker"
                    Layout.preferredWidth: 350
                    enabled: screen.model.domainPickerEnabled
                    model: screen.model.domains
                    currentIndex: screen.model.domainIndex
                    onActivated: index => screen.model.chooseDomain(index)
                }
            }
            Label {
                objectName: "domainHelp"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                font.pixelSize: 11
                text: screen.model.domainHelp
                color: Theme.secondaryText
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Button {
                text: qsTr("Learn How To Share a Site")
                onClicked: screen.model.learnHowToShare()
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "manageAccount"
                visible: screen.model.state === "connected"
                text: qsTr("Manage Account")
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Disconnect your Lantaro account from the Integrations settings.")
                onClicked: screen.model.manageAccount()
            }
        }
    }
}
