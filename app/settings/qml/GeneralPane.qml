pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Zenk.Settings
import Zenk.Ui

// The General pane: the folders served as sites, the preferences, Integrations and the
// configuration folder. On its integrations sub-page it shows that page instead.
ColumnLayout {
    id: pane
    readonly property GeneralSettingsModel model: SettingsPanes.general
    readonly property bool onIntegrations: pane.model.showsIntegrations
    spacing: 20

    Component.onCompleted: pane.model.shown()

    // The Integrations page over the services the application installed; without them
    // the page names that wiring fault.
    Loader {
        objectName: "integrationsPageLoader"
        Layout.fillWidth: true
        active: pane.onIntegrations && IntegrationSettings.available
        visible: active
        source: "IntegrationsPage.qml"
    }
    Label {
        objectName: "integrationsUnavailable"
        visible: pane.onIntegrations && !IntegrationSettings.available
        Layout.fillWidth: true
        wrapMode: Text.WordWrap
        color: Theme.secondaryText
        text: IntegrationSettings.missingText
    }

    SettingsIntroCard {
        visible: !pane.onIntegrations
        title: "General"
        description: "Manage the directories Zenk serves your sites from, application preferences, and connected integrations."
        assetName: "GeneralIcon"
    }

    SettingsSectionPanel {
        visible: !pane.onIntegrations
        ColumnLayout {
            objectName: "generalPaths"
            Layout.fillWidth: true
            Label { text: "Zenk Paths"; color: Theme.text }
            Label {
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: "All sub-folders in these directories will be available via Zenk's local domains."
                color: Theme.secondaryText
                font.pixelSize: 11
            }
        }
        SettingsDivider {}
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: pane.model.tableHeight
            radius: 8
            color: Theme.contentBackground
            border.width: 1
            border.color: Qt.rgba(0.5, 0.5, 0.5, 0.12)
            clip: true
            ColumnLayout {
                anchors.fill: parent
                spacing: 0
                Label {
                    Layout.margins: 6
                    text: "Path"
                    color: Theme.secondaryText
                    font.pixelSize: 11
                }
                ListView {
                    objectName: "folderTable"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    model: pane.model.folders
                    delegate: ItemDelegate {
                        id: folderRow
                        required property string modelData
                        width: ListView.view.width
                        height: 28
                        highlighted: folderRow.modelData === pane.model.selectedFolder
                        text: folderRow.modelData
                        onClicked: pane.model.selectedFolder = folderRow.modelData
                    }
                }
            }
        }
        RowLayout {
            spacing: 6
            Button { objectName: "addFolder"; text: "+"; flat: true; onClicked: pane.model.chooseFolder() }
            Button {
                objectName: "removeFolder"
                text: "−"
                flat: true
                enabled: pane.model.selectedFolder.length > 0
                onClicked: pane.model.removeFolder()
            }
            Item { Layout.fillWidth: true }
        }
    }

    SettingsSectionPanel {
        visible: !pane.onIntegrations
        SettingsHorizontalRow {
            objectName: "generalLaunchAtLogin"
            label: "Launch at Login"
            Switch { checked: pane.model.launchAtLogin; onToggled: pane.model.launchAtLogin = checked }
        }
        SettingsDivider {}
        SettingsHorizontalRow {
            objectName: "generalDockIcon"
            label: "Always Show Panel Icon"
            helpText: "When off, Zenk only shows the panel icon while a window is open."
            Switch { checked: pane.model.showDockIcon; onToggled: pane.model.showDockIcon = checked }
        }
        SettingsDivider {}
        SettingsHorizontalRow {
            objectName: "generalAutoUpdate"
            label: "Update Zenk automatically"
            Switch { checked: pane.model.automaticallyUpdate; onToggled: pane.model.automaticallyUpdate = checked }
        }
        SettingsDivider {}
        SettingsHorizontalRow {
            objectName: "generalIDE"
            label: "IDE"
            helpText: "The default IDE to open (e.g. in the log viewer and sites list)."
            ComboBox {
                implicitWidth: 120
                model: pane.model.ideLabels
                currentIndex: pane.model.ideIndex
                onActivated: index => pane.model.ideIndex = index
            }
        }
        SettingsDivider {}
        SettingsHorizontalRow {
            objectName: "generalTerminal"
            label: "Terminal"
            helpText: pane.model.terminalHelp
            ComboBox {
                implicitWidth: 150
                model: pane.model.terminalLabels
                currentIndex: pane.model.terminalIndex
                onActivated: index => pane.model.terminalIndex = index
            }
        }
        SettingsDivider {}
        SettingsHorizontalRow {
            objectName: "generalTheme"
            label: "Theme"
            helpText: "Choose between auto, light, or dark theme."
            ComboBox {
                implicitWidth: 120
                model: pane.model.themeLabels
                currentIndex: pane.model.themeIndex
                onActivated: index => pane.model.themeIndex = index
            }
        }
    }

    SettingsSectionPanel {
        visible: !pane.onIntegrations
        ItemDelegate {
            objectName: "openIntegrations"
            Layout.fillWidth: true
            text: "Integrations — Manage connected deployment services like Torvane Brennock and Torvane Cloud."
            onClicked: pane.model.openIntegrations()
        }
    }

    SettingsSectionPanel {
        visible: !pane.onIntegrations
        ItemDelegate {
            objectName: "generalConfigFiles"
            Layout.fillWidth: true
            text: "Configuration Files — Open Zenk's configuration directory in the file manager."
            onClicked: pane.model.openConfigurationDirectory()
        }
    }

    Connections {
        target: pane.model
        function onFolderDialogRequested() { folderDialog.open() }
    }

    FolderDialog {
        id: folderDialog
        objectName: "folderDialog"
        // The pane may be made before it is put in its window: the dialog opens over the
        // window the pane is in when it opens.
        parentWindow: pane.Window.window
        title: "Choose a folder"
        onAccepted: pane.model.addFolderUrl(folderDialog.selectedFolder)
    }
}
