import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Settings
import Zenk.Ui

// The Node pane: the Node.js lines nvm knows with their state, or, without nvm, the page
// that installs it, or, for a shell the nvm set-up does not know, the page that says so.
// Which page shows and what a row offers are the model's rules.
ColumnLayout {
    id: pane
    readonly property NodeSettingsModel model: RuntimePanes.node
    spacing: 20

    Component.onCompleted: {
        pane.model.shown()
        pane.model.loadVersions()
    }
    Component.onDestruction: pane.model.hidden()

    ColumnLayout {
        objectName: "nodeVersionsPage"
        visible: pane.model.page === "versions"
        Layout.fillWidth: true
        spacing: 20

        SettingsIntroCard {
            title: "JavaScript"
            description: "Install and switch between Node.js versions with nvm, and pick the version used for your projects."
            systemImage: "hexagon.fill"
            gradientTop: Qt.rgba(104 / 255, 160 / 255, 99 / 255, 1)
            gradientBottom: Qt.rgba(60 / 255, 135 / 255, 58 / 255, 1)
        }

        SettingsSectionPanel {
            ColumnLayout {
                objectName: "nodeVersions"
                Layout.fillWidth: true
                spacing: 2
                Label {
                    text: "Node.js Versions"
                    color: Theme.text
                    font.pixelSize: Theme.bodyFontSize
                    font.bold: true
                }
                Label {
                    text: "Install and Update Node.js"
                    color: Theme.secondaryText
                    font.pixelSize: Theme.captionFontSize
                }
            }

            Label {
                objectName: "nodeVersionsMessage"
                Layout.fillWidth: true
                visible: text !== ""
                text: pane.model.versionsMessage
                wrapMode: Text.Wrap
                color: Theme.secondaryText
                font.pixelSize: Theme.captionFontSize
            }

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: table.visible ? pane.model.versions.length * 28 + 32 : 96
                radius: 8
                clip: true
                color: "transparent"
                border.width: 1
                border.color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.12)

                ActivityIndicator {
                    objectName: "nodeVersionsLoading"
                    anchors.centerIn: parent
                    implicitWidth: 20
                    implicitHeight: 20
                    active: !table.visible
                }

                ColumnLayout {
                    id: table
                    objectName: "nodeVersionsTable"
                    visible: !pane.model.loadingVersions && pane.model.versions.length > 0
                    anchors.fill: parent
                    anchors.leftMargin: 8
                    anchors.rightMargin: 8
                    spacing: 0

                    RowLayout {
                        Layout.preferredHeight: 32
                        Label { Layout.preferredWidth: 160; text: "Major Version"; color: Theme.secondaryText; font.pixelSize: Theme.captionFontSize }
                        Label { Layout.fillWidth: true; text: "Status"; color: Theme.secondaryText; font.pixelSize: Theme.captionFontSize }
                    }
                    Repeater {
                        model: pane.model.versions
                        delegate: RowLayout {
                            id: versionRow
                            required property NodeVersion modelData
                            required property int index
                            // Re-read on every change of the line's record.
                            readonly property var items: {
                                versionRow.modelData.isBusy; versionRow.modelData.checkingForUpdates;
                                versionRow.modelData.updateAvailable; versionRow.modelData.isInstalled;
                                versionRow.modelData.wasStopped; versionRow.modelData.installTimeInSeconds;
                                return RuntimePanes.node.rowItems(versionRow.modelData)
                            }
                            objectName: "nodeVersionRow_" + versionRow.index
                            Layout.preferredHeight: 28
                            spacing: 5
                            Component.onCompleted: RuntimePanes.node.rowShown(versionRow.modelData)

                            Label {
                                objectName: "nodeVersionLabel"
                                Layout.preferredWidth: 160
                                color: Theme.text
                                text: { versionRow.modelData.version; versionRow.modelData.isInstalled;
                                        return RuntimePanes.node.rowLabel(versionRow.modelData) }
                            }
                            // The status cell shows the model's items; they always come in this order.
                            Label {
                                visible: versionRow.items.indexOf("Installed") >= 0
                                text: "Installed"
                                color: "#34c759"
                                font.weight: Font.Medium
                                font.pixelSize: Theme.captionFontSize
                            }
                            ActivityIndicator {
                                active: versionRow.items.indexOf("progress") >= 0
                                implicitWidth: 16
                                implicitHeight: 16
                            }
                            Button {
                                objectName: "nodeRowButton_Stop"
                                visible: versionRow.items.indexOf("Stop") >= 0
                                text: "Stop"
                                onClicked: RuntimePanes.node.stop(versionRow.modelData)
                            }
                            Button {
                                objectName: "nodeRowButton_Update"
                                visible: versionRow.items.indexOf("Update") >= 0
                                text: "Update"
                                onClicked: RuntimePanes.node.install(versionRow.modelData)
                            }
                            Button {
                                objectName: "nodeRowButton_Install"
                                visible: versionRow.items.indexOf("Install") >= 0
                                text: "Install"
                                onClicked: RuntimePanes.node.install(versionRow.modelData)
                            }
                            Button {
                                objectName: "nodeRowButton_Copy"
                                visible: versionRow.items.indexOf("Copy Installer Output") >= 0
                                text: "Copy Installer Output"
                                onClicked: RuntimePanes.node.copyInstallerOutput(versionRow.modelData)
                            }
                            Item { Layout.fillWidth: true }
                        }
                    }
                    Item { Layout.fillHeight: true }
                }
            }
        }
    }

    // The install-nvm page and the unsupported-shell page share one layout, centred over
    // the empty states' backdrop.
    Item {
        objectName: "nodeNvmPage"
        visible: pane.model.page !== "versions"
        Layout.fillWidth: true
        Layout.preferredHeight: Math.max(440, nvmColumn.implicitHeight + 120)

        EmptyStateBackground {
            objectName: "nodeNvmBackground"
            anchors.fill: parent
        }

        ColumnLayout {
            id: nvmColumn
            anchors.centerIn: parent
            width: Math.min(parent.width - 40, 500)
            spacing: 16

            Label {
                Layout.alignment: Qt.AlignHCenter
                text: "Node.js"
                color: Theme.text
                font.pixelSize: 28
                font.bold: true
            }
            Label {
                objectName: "nodeNvmText"
                Layout.alignment: Qt.AlignHCenter
                // Wraps within the pane when it is narrower than the text's 500 points.
                Layout.fillWidth: true
                Layout.maximumWidth: 500
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                color: Theme.text
                text: pane.model.page === "unsupportedShell"
                      ? "Zenk is unable to automatically install NVM for you, as you are using an unsupported shell. "
                        + "Please either switch to a supported shell (bash, zsh) or manually install NVM."
                      : "Zenk allows you to easily manage multiple versions of Node.js on your machine via NVM. "
                        + "To get started, install NVM below."
            }
            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                visible: pane.model.page === "installNvm"
                Button {
                    objectName: "installNvmButton"
                    text: "Install NVM"
                    enabled: !pane.model.installingNvm
                    palette.button: Qt.rgba(0.976, 0.2, 0.169, 1)
                    palette.buttonText: "white"
                    onClicked: pane.model.installNvm()
                }
                ActivityIndicator {
                    objectName: "installNvmBusy"
                    active: pane.model.installingNvm
                    implicitWidth: 20
                    implicitHeight: 20
                }
            }
            Button {
                objectName: "nodeDocumentationButton"
                Layout.alignment: Qt.AlignHCenter
                visible: pane.model.page === "unsupportedShell"
                text: "Documentation"
                onClicked: pane.model.openDocumentation()
            }
        }
    }
}
