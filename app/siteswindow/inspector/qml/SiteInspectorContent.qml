pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui

// The general page of one site: preview, site card with quick actions, prompt composer,
// services, environment, studio section and the delete or unlink button.
ScrollView {
    id: page
    objectName: "siteInspectorContent"
    property var inspector
    readonly property var general: inspector ? inspector.general : null
    contentWidth: availableWidth
    clip: true

    // The control the keyboard focus moves to (Tab) is scrolled into view.
    readonly property Item focusedItem: Window.activeFocusItem
    onFocusedItemChanged: UiHelpers.revealItem(page.contentItem, page.focusedItem)

    Timer {
        interval: 300
        running: page.inspector ? page.inspector.focusComposerOnAppear : false
        onTriggered: composerBlock.promptField.forceActiveFocus()
    }

    ColumnLayout {
        width: page.availableWidth
        spacing: 0

        SitePreview {
            objectName: "heroPreview"
            Layout.fillWidth: true
            Layout.preferredHeight: width * 9 / 16
            preview: page.inspector ? page.inspector.preview : null
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.margins: Theme.sectionGap
            spacing: Theme.sectionGap

            InspectorSection {
                Layout.fillWidth: true
                RowLayout {
                    Layout.fillWidth: true
                    spacing: Theme.sectionSpacing
                    Button {
                        id: siteUrl
                        objectName: "siteUrl"
                        flat: true
                        FocusRing {
                            shown: siteUrl.visualFocus
                        }
                        text: page.general ? page.general.url : ""
                        Layout.fillWidth: true
                        ToolTip.visible: hovered
                        ToolTip.text: page.general ? page.general.urlHelp : ""
                        onClicked: page.general.openInBrowser()
                        TapHandler {
                            acceptedButtons: Qt.RightButton
                            onTapped: urlMenu.popup()
                        }
                        Menu {
                            id: urlMenu
                            MenuItem {
                                text: page.general ? page.general.copyUrlTitle : ""
                                onTriggered: page.general.copyUrl()
                            }
                        }
                    }
                    Repeater {
                        model: page.inspector ? page.inspector.statusIcons : []
                        delegate: SymbolImage {
                            required property var modelData
                            objectName: "statusIcon_" + modelData.icon
                            name: modelData.icon
                            size: Theme.iconSize - 2
                            color: Theme.secondaryIconColor
                            ToolTip.visible: iconHover.hovered
                            ToolTip.text: modelData.tooltip
                            Accessible.role: Accessible.Graphic
                            Accessible.name: modelData.tooltip
                            HoverHandler {
                                id: iconHover
                            }
                        }
                    }
                    ToolbarButton {
                        objectName: "shareButton"
                        icon.name: page.general ? Symbols.iconName(page.general.shareIcon) : ""
                        tint: Theme.secondaryIconColor
                        toolTip: page.general ? page.general.shareHelp : ""
                        onClicked: page.general.share()
                    }
                    ToolbarButton {
                        objectName: "favoriteButton"
                        readonly property var star: page.inspector ? page.inspector.favorite : null
                        icon.name: star ? Symbols.iconName(star.symbol) : ""
                        tint: star && star.isFavorite ? Theme.favorite : Theme.secondaryIconColor
                        toolTip: star ? star.help : ""
                        onClicked: star.toggleFavorite()
                    }
                }
                // The flat buttons draw no frame of their own around the keyboard focus.
                Button {
                    id: folderRow
                    objectName: "folderRow"
                    flat: true
                    FocusRing {
                        shown: folderRow.visualFocus
                    }
                    text: page.general ? page.general.folderText : ""
                    font.pixelSize: Theme.captionFontSize
                    Layout.fillWidth: true
                    ToolTip.visible: hovered
                    ToolTip.text: page.general ? page.general.path : ""
                    onClicked: page.general.revealFolder(page.general.path)
                }
                Button {
                    id: linkedFolderRow
                    flat: true
                    FocusRing {
                        shown: linkedFolderRow.visualFocus
                    }
                    visible: page.general ? page.general.linkedFolderText !== "" : false
                    text: page.general ? page.general.linkedFolderText : ""
                    font.pixelSize: Theme.captionFontSize
                    Layout.fillWidth: true
                    onClicked: page.general.revealFolder(page.general.linkedPath)
                }
                // The tile row keeps the user's choice and order of tiles; the site says
                // which actions it offers and runs the one chosen.
                InspectorQuickActionRow {
                    objectName: "quickActions"
                    Layout.fillWidth: true
                    availableActions: page.general ? page.general.availableQuickActions : []
                    onPerformed: raw => page.general.performQuickAction(raw)
                }
                Button {
                    id: deployButton
                    objectName: "deployButton"
                    Layout.fillWidth: true
                    highlighted: true
                    text: page.general ? page.general.deployTitle : ""
                    onClicked: page.general.deploy()
                    // The style's focus frame has the accent colour of the fill itself.
                    FocusRing {
                        shown: deployButton.visualFocus
                    }
                }
                Label {
                    Layout.fillWidth: true
                    visible: text !== ""
                    text: page.general ? page.general.message : ""
                    wrapMode: Text.Wrap
                    font.pixelSize: Theme.captionFontSize
                    color: Theme.destructive
                }
            }

            PromptComposer {
                id: composerBlock
                Layout.fillWidth: true
                visible: page.inspector ? page.inspector.studioEnabled : false
                composer: page.inspector ? page.inspector.composer : null
                agentRunning: page.inspector ? page.inspector.agentRunning : false
                agentLabel: page.inspector ? page.inspector.agentRunningText : ""
            }

            ServicesSection {
                Layout.fillWidth: true
                section: page.inspector ? page.inspector.services : null
            }

            EnvironmentSection {
                Layout.fillWidth: true
                rows: page.inspector ? page.inspector.environment : null
                mcpRow: page.inspector ? page.inspector.mcpRow : null
                showsMcpRow: page.inspector ? page.inspector.showsMcpRow : false
            }

            WorkspacesSection {
                objectName: "workspacesSection"
                Layout.fillWidth: true
                section: page.inspector ? page.inspector.workspaces : null
            }

            StudioSection {
                Layout.fillWidth: true
                visible: page.inspector ? page.inspector.studioEnabled : false
                section: page.inspector ? page.inspector.studio : null
            }

            Button {
                objectName: "deleteButton"
                Layout.fillWidth: true
                Layout.topMargin: 4
                text: page.general ? page.general.deleteTitle : ""
                palette.buttonText: Theme.destructive
                onClicked: page.general.requestDelete()
            }
        }
    }
}
