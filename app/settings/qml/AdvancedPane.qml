import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Desktop
import Zenk.Settings
import Zenk.Ui

// The Advanced pane: the internal API server's port, where Zenk's local certificate
// authority is trusted, and where new workspaces start from.
ColumnLayout {
    id: pane
    readonly property ZenkServerPortRow row: SettingsPanes.serverPort
    readonly property CertificateTrustModel trust: SettingsPanes.certificateTrust
    spacing: 20

    Component.onCompleted: {
        pane.row.reload()
        pane.trust.shown()
    }

    SettingsIntroCard {
        title: "Advanced"
        description: "Settings most setups never need to change."
        systemImage: "wrench.and.screwdriver.fill"
    }

    SettingsSectionPanel {
        SettingsHorizontalRow {
            objectName: "advancedServerPort"
            label: "Zenk Server Port"
            helpText: pane.row.helpText
            ActivityIndicator {
                objectName: "portRestarting"
                active: pane.row.isRestarting
                implicitWidth: 16
                implicitHeight: 16
                ToolTip.visible: hovered
                ToolTip.text: "Restarting…"
            }
            Rectangle {
                objectName: "portStatus"
                visible: !pane.row.isRestarting
                implicitWidth: 10
                implicitHeight: 10
                radius: 5
                color: pane.row.serverActive ? "#34c759" : Theme.alertRed
            }
            TextField {
                objectName: "portField"
                implicitWidth: 100
                placeholderText: "Default: 2304"
                text: pane.row.port
                onTextEdited: pane.row.port = text
            }
        }
    }

    SettingsSectionPanel {
        ColumnLayout {
            objectName: "advancedHttps"
            Layout.fillWidth: true
            spacing: 6
            Label { text: "HTTPS"; color: Theme.text; font.pixelSize: 13 }
            Label {
                objectName: "httpsSummary"
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                color: Theme.secondaryText
                font.pixelSize: 11
                text: pane.trust.summary
            }
            Repeater {
                model: pane.trust.rows
                delegate: SettingsHorizontalRow {
                    id: store
                    required property var modelData
                    objectName: "httpsStore"
                    label: store.modelData.label
                    helpText: store.modelData.detail
                    Label {
                        objectName: "httpsStoreBadge"
                        text: store.modelData.badge
                        color: store.modelData.trusted ? "#34c759" : Theme.alertRed
                        font.pixelSize: 11
                    }
                }
            }
            RowLayout {
                spacing: 10
                BusyIndicator {
                    visible: pane.trust.busy
                    running: visible
                    implicitWidth: 16
                    implicitHeight: 16
                }
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "trustAgainButton"
                    text: "Trust again"
                    enabled: pane.trust.canTrust
                    onClicked: pane.trust.trustAgain()
                }
                Button {
                    objectName: "removeTrustButton"
                    text: "Remove trust"
                    enabled: pane.trust.canRemove
                    onClicked: pane.trust.removeTrust()
                }
            }
        }
    }

    SettingsSectionPanel {
        ColumnLayout {
            objectName: "advancedWorkspaceBase"
            Layout.fillWidth: true
            spacing: 2
            Label { text: "Workspaces"; color: Theme.text; font.pixelSize: 13 }
            Label {
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                color: Theme.secondaryText
                font.pixelSize: 11
                text: "A full copy of a site on its own Git branch, served at its own address like "
                      + "feature-login.blog.test. Unlike a plain git worktree it comes with your .env, vendor and "
                      + "node_modules, and can get its own database, so it runs right away. Use it for your own "
                      + "feature work or let coding agents build in it. Run “zenk workspace” in the site folder, or "
                      + "start one with Build with AI in the site inspector or the “Edit with Zenk” badge."
            }
            SettingsHorizontalRow {
                label: "New workspaces start from"
                helpText: "“Update from main” in a workspace pulls from here too. Pick Local branch to include commits "
                          + "you haven't pushed yet. Repositories without a remote always use the local branch. On "
                          + "the command line, --local or --remote overrides this."
                ComboBox {
                    objectName: "workspaceBasePicker"
                    implicitWidth: 200
                    model: ["Remote branch (origin)", "Local branch"]
                    currentIndex: AppState.workspaceBaseFromOrigin ? 0 : 1
                    onActivated: index => AppState.workspaceBaseFromOrigin = index === 0
                }
            }
        }
    }

    Dialog {
        objectName: "invalidPortAlert"
        title: pane.row.alertTitle
        visible: pane.row.showAlert
        modal: true
        anchors.centerIn: Overlay.overlay
        standardButtons: Dialog.Ok
        onClosed: pane.row.dismissAlert()
        Label { objectName: "alertMessage"; text: pane.row.alertMessage; wrapMode: Text.WordWrap }
    }
}
