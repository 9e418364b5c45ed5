import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Desktop
import Zenk.Settings
import Zenk.Ui

// The AI pane: the Studio switch and the settings around it. Rows that only matter with
// Studio on come and go with it; which ones show is the model's list.
ColumnLayout {
    id: pane
    readonly property AiSettingsModel model: SettingsPanes.ai
    // Every row's anchor with whether it shows now.
    readonly property var rowShown: pane.model.rowShown
    spacing: 20

    Component.onCompleted: pane.model.shown()

    SettingsIntroCard {
        title: "AI"
        description: "Turn on Zenk Studio and connect the coding agents you want to build your sites with."
        systemImage: "sparkles"
        gradientTop: Qt.rgba(0.6196, 0.3529, 0.9098, 1)
        gradientBottom: Qt.rgba(0.4549, 0.2392, 0.8392, 1)
    }

    SettingsSectionPanel {
        objectName: "aiFirstPanel"
        SettingsHorizontalRow {
            objectName: "aiStudio"
            label: "Zenk Studio"
            helpText: "Studio, its coding agents, terminals and dev servers. MCP, Insights and workspaces keep working while it's off."
            ActivityIndicator {
                active: pane.model.isCheckingWork
                implicitWidth: 16
                implicitHeight: 16
            }
            Switch {
                objectName: "studioSwitch"
                visible: !pane.model.isCheckingWork
                checked: pane.model.studioEnabled
                onToggled: {
                    pane.model.setStudio(checked)
                    checked = Qt.binding(() => pane.model.studioEnabled)
                }
            }
        }
        SettingsDivider { visible: pane.rowShown.aiBadge }
        SettingsHorizontalRow {
            objectName: "aiBadge"
            visible: pane.rowShown.aiBadge
            label: "Show the Zenk Studio badge on sites"
            helpText: "Adds a small script to every page Zenk serves. It shows the badge that opens Zenk Studio for that site. Sites can override this in their inspector."
            Switch { checked: pane.model.badgeEnabled; onToggled: pane.model.badgeEnabled = checked }
        }
        SettingsDivider {}
        ColumnLayout {
            objectName: "aiMcp"
            Layout.fillWidth: true
            spacing: 6
            SettingsHorizontalRow {
                label: "Use Zenk in your coding agents (MCP)"
                helpText: "Lets Claude Code, Codex, Cursor and other coding agents use Zenk's tools in every project."
                ActivityIndicator {
                    active: pane.model.mcpUpdating
                    implicitWidth: 16
                    implicitHeight: 16
                }
                Switch {
                    visible: !pane.model.mcpUpdating
                    checked: pane.model.mcpInstalled
                    onToggled: {
                        pane.model.mcpInstalled = checked
                        checked = Qt.binding(() => pane.model.mcpInstalled)
                    }
                }
            }
            Label {
                objectName: "mcpError"
                visible: pane.model.mcpError.length > 0
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: pane.model.mcpError
                color: Theme.alertRed
                font.pixelSize: 11
            }
        }
        SettingsDivider {}
        ColumnLayout {
            objectName: "aiRuntimeContext"
            Layout.fillWidth: true
            spacing: 2
            RowLayout {
                Label { text: "Give agents runtime context"; color: Theme.text }
                Item { Layout.fillWidth: true }
                Switch {
                    objectName: "interceptDumpsSwitch"
                    checked: AppState.interceptDumps
                    onToggled: AppState.interceptDumps = checked
                }
            }
            Label {
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                color: Theme.secondaryText
                font.pixelSize: 11
                textFormat: Text.StyledText
                text: "Lets your coding agents see what your app did on every request: queries, logs, jobs, dumps and HTTP calls. <a href=\"zenk-settings:openDumps\">Open Insights Window</a>"
                onLinkActivated: pane.model.openInsights()
            }
            RowLayout {
                objectName: "watchViaCliLine"
                visible: AppState.interceptDumps
                Layout.leftMargin: 16
                spacing: 6
                Label { text: "Include <code>php</code> CLI commands"; textFormat: Text.StyledText; color: Theme.text; font.pixelSize: 12 }
                Label { text: "Ostrel commands, php scripts"; color: Theme.secondaryText; font.pixelSize: 11 }
                Item { Layout.fillWidth: true }
                Switch { checked: AppState.watchViaCLI; onToggled: AppState.watchViaCLI = checked }
            }
        }
        SettingsDivider { visible: pane.rowShown.aiAutoStart }
        SettingsHorizontalRow {
            objectName: "aiAutoStart"
            visible: pane.rowShown.aiAutoStart
            label: "Auto-start dev servers"
            helpText: "Starts php ostrel dev, or Vite and Dunfy, when you open a site. Sites with their own auto-start setting keep it. You always start the queue worker manually. Turning this off doesn't stop servers that are already running."
            Switch { checked: pane.model.autoStartEnabled; onToggled: pane.model.autoStartEnabled = checked }
        }
        SettingsDivider { visible: pane.rowShown.aiAgentNotifications }
        SettingsHorizontalRow {
            objectName: "aiAgentNotifications"
            visible: pane.rowShown.aiAgentNotifications
            label: "Notify when an agent finishes"
            helpText: "Shows a desktop notification when a coding-agent run completes."
            Switch { checked: pane.model.notificationsEnabled; onToggled: pane.model.notificationsEnabled = checked }
        }
        SettingsDivider { visible: pane.rowShown.aiToolUpdates }
        SettingsHorizontalRow {
            objectName: "aiToolUpdates"
            visible: pane.rowShown.aiToolUpdates
            label: "Keep coding tools up to date"
            helpText: "Downloads new opencode and Zenk Devtools builds in the background and installs them when no terminals or agents are running."
            Switch { checked: pane.model.keepToolsUpdated; onToggled: pane.model.keepToolsUpdated = checked }
        }
        SettingsDivider { visible: pane.rowShown.aiDictation }
        SettingsHorizontalRow {
            objectName: "aiDictation"
            visible: pane.rowShown.aiDictation
            label: "Dictation Language"
            helpText: "Language used when dictating your “Build with AI” prompt. Transcription runs on this computer with the PocketSphinx en-US model from Debian's pocketsphinx-en-us package, weighted towards requests to coding agents and the names in the site's code; nothing is downloaded."
            ComboBox {
                objectName: "dictationLanguage"
                model: pane.model.dictationLanguages
                currentIndex: pane.model.dictationLanguageIndex
                onActivated: (index) => pane.model.dictationLanguageIndex = index
            }
        }
    }

    SettingsSectionPanel {
        objectName: "aiProvidersPanel"
        visible: pane.rowShown.aiProviders
        AiProvidersSection {
            objectName: "aiProviders"
            Layout.fillWidth: true
            model: SettingsPanes.providers
        }
        SettingsDivider {}
        SettingsHorizontalRow {
            objectName: "aiFreeModels"
            label: "Free models"
            helpText: "Offers OpenCode's free models in every model picker, in Zenk and in Studio. They work without a connected provider."
            Switch { checked: pane.model.freeModelsEnabled; onToggled: pane.model.freeModelsEnabled = checked }
        }
    }

    Dialog {
        objectName: "studioOffConfirmation"
        title: "Turn off Zenk Studio?"
        visible: pane.model.isConfirmingOff
        modal: true
        anchors.centerIn: Overlay.overlay
        ColumnLayout {
            Label { text: pane.model.confirmationMessage; wrapMode: Text.WordWrap }
            RowLayout {
                Item { Layout.fillWidth: true }
                Button { objectName: "cancelTurnOff"; text: "Cancel"; onClicked: pane.model.cancelTurnOff() }
                Button { objectName: "turnOff"; text: "Turn Off"; onClicked: pane.model.confirmTurnOff() }
            }
        }
    }
}
