pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui

// "Workspaces": the site's workspaces and unserved worktrees, the creation's progress or
// error, the "+" button with its popover, and the deletion's confirmation and failure.
// Everything shown comes from the section model (SiteWorkspacesSection).
ColumnLayout {
    id: block
    property var section
    readonly property var texts: block.section ? block.section.texts : ({})
    spacing: 8

    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        InspectorDisclosureHeading {
            objectName: "workspacesHeading"
            title: block.section ? block.section.heading : ""
            count: block.section ? block.section.count : 0
            isExpanded: block.section ? block.section.expanded : false
            onExpandToggled: (value) => block.section.expanded = value
        }
        Item {
            Layout.fillWidth: true
        }
        ToolButton {
            id: plusButton
            objectName: "newWorkspaceButton"
            flat: true
            enabled: block.section ? block.section.createEnabled : false
            Accessible.name: block.texts.newWorkspace || ""
            ToolTip.visible: hovered
            ToolTip.text: block.texts.newWorkspace || ""
            contentItem: SymbolImage {
                name: "plus"
                size: 11
                color: Theme.secondaryText
            }
            onClicked: block.section.openPopover()

            WorkspaceCreatePopover {
                section: block.section
                x: plusButton.width - width
                y: plusButton.height
            }
        }
    }

    InspectorSection {
        objectName: "workspacesContent"
        Layout.fillWidth: true
        visible: block.section ? block.section.expanded : false
        opacity: visible ? 1 : 0
        Behavior on opacity {
            NumberAnimation {
                duration: 150
            }
        }

        Repeater {
            model: block.section ? block.section.rows : []
            delegate: ColumnLayout {
                id: row
                required property var modelData
                required property int index
                Layout.fillWidth: true
                spacing: 0

                MenuSeparator {
                    Layout.fillWidth: true
                    visible: row.modelData.dividerBefore
                }

                // The creation failed.
                RowLayout {
                    objectName: "workspaceErrorRow"
                    visible: row.modelData.kind === "error"
                    Layout.fillWidth: true
                    Layout.topMargin: 2
                    Layout.bottomMargin: 2
                    spacing: 8
                    SymbolImage {
                        name: "xmark.circle.fill"
                        size: 11
                        color: Theme.destructive
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 1
                        Label {
                            text: block.texts.errorTitle || ""
                            font.pixelSize: Theme.calloutFontSize
                        }
                        Label {
                            objectName: "workspaceErrorText"
                            Layout.fillWidth: true
                            text: block.section ? block.section.errorText : ""
                            wrapMode: Text.Wrap
                            font.pixelSize: Theme.captionFontSize
                            color: Theme.secondaryText
                        }
                    }
                    ToolButton {
                        flat: true
                        Accessible.name: block.texts.tryAgain || ""
                        ToolTip.visible: hovered
                        ToolTip.text: block.texts.tryAgain || ""
                        contentItem: SymbolImage {
                            name: "arrow.clockwise"
                            size: 11
                            color: Theme.secondaryText
                        }
                        onClicked: block.section.beginCreate()
                    }
                    ToolButton {
                        flat: true
                        Accessible.name: block.texts.dismiss || ""
                        ToolTip.visible: hovered
                        ToolTip.text: block.texts.dismiss || ""
                        contentItem: SymbolImage {
                            name: "xmark"
                            size: 11
                            color: Theme.secondaryText
                        }
                        onClicked: block.section.dismissError()
                    }
                }

                // A creation is running.
                RowLayout {
                    objectName: "workspaceCreatingRow"
                    visible: row.modelData.kind === "creating"
                    Layout.fillWidth: true
                    Layout.topMargin: 2
                    Layout.bottomMargin: 2
                    spacing: 8
                    ActivityIndicator {
                        active: true
                        Layout.preferredWidth: 16
                        Layout.preferredHeight: 16
                    }
                    Label {
                        Layout.fillWidth: true
                        text: block.texts.creating || ""
                        font.pixelSize: Theme.calloutFontSize
                        color: Theme.secondaryText
                    }
                }

                // A workspace or an unserved worktree.
                RowLayout {
                    id: itemRow
                    objectName: "workspaceRow"
                    readonly property bool isItem: row.modelData.kind === "workspace" || row.modelData.kind === "worktree"
                    visible: isItem
                    Layout.fillWidth: true
                    Layout.topMargin: 2
                    Layout.bottomMargin: 2
                    spacing: 8
                    SymbolImage {
                        name: "arrow.triangle.branch"
                        size: 11
                        color: Theme.secondaryText
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 1
                        ToolTip.visible: itemHover.hovered && (row.modelData.help || "") !== ""
                        ToolTip.text: row.modelData.help || ""
                        HoverHandler {
                            id: itemHover
                        }
                        RowLayout {
                            spacing: 5
                            Label {
                                objectName: "workspaceTitle"
                                Layout.fillWidth: true
                                text: row.modelData.title || ""
                                elide: Text.ElideMiddle
                                font.pixelSize: Theme.calloutFontSize
                            }
                            Rectangle {
                                visible: row.modelData.agentBusy === true
                                implicitWidth: 7
                                implicitHeight: 7
                                radius: 3.5
                                color: "#34c759"
                                ToolTip.visible: agentHover.hovered
                                ToolTip.text: block.texts.agentHelp || ""
                                HoverHandler {
                                    id: agentHover
                                }
                            }
                        }
                        RowLayout {
                            spacing: 4
                            Label {
                                objectName: "workspaceCaption"
                                Layout.fillWidth: true
                                text: row.modelData.caption || ""
                                elide: Text.ElideMiddle
                                font.pixelSize: Theme.captionFontSize
                                color: Theme.secondaryText
                            }
                            Label {
                                visible: (row.modelData.detail || "") !== ""
                                text: "· " + (row.modelData.detail || "")
                                font.pixelSize: Theme.captionFontSize
                                color: Theme.secondaryText
                                ToolTip.visible: detailHover.hovered
                                ToolTip.text: row.modelData.detailHelp || ""
                                HoverHandler {
                                    id: detailHover
                                }
                            }
                        }
                    }
                    ActivityIndicator {
                        active: row.modelData.trailing === "deleting" || row.modelData.trailing === "provisioning"
                        Layout.preferredWidth: 16
                        Layout.preferredHeight: 16
                    }
                    Label {
                        visible: row.modelData.trailing === "provisioning"
                        text: block.texts.settingUp || ""
                        font.pixelSize: Theme.captionFontSize
                        color: Theme.secondaryText
                    }
                    ToolButton {
                        objectName: "workspaceOpenButton"
                        visible: row.modelData.trailing === "buttons" || row.modelData.trailing === "open"
                        flat: true
                        Accessible.name: row.modelData.openHelp || ""
                        ToolTip.visible: hovered
                        ToolTip.text: row.modelData.openHelp || ""
                        contentItem: SymbolImage {
                            name: row.modelData.openIcon || ""
                            size: 11
                            color: Theme.secondaryText
                        }
                        onClicked: block.section.openRow(row.index)
                    }
                    ToolButton {
                        objectName: "workspaceDatabaseButton"
                        visible: row.modelData.trailing === "buttons"
                        flat: true
                        Accessible.name: row.modelData.databaseHelp || ""
                        ToolTip.visible: hovered
                        ToolTip.text: row.modelData.databaseHelp || ""
                        contentItem: Item {
                            implicitWidth: 14
                            implicitHeight: 11
                            SymbolImage {
                                name: "cylinder"
                                size: 11
                                color: Theme.secondaryText
                            }
                            SymbolImage {
                                visible: (row.modelData.databaseBadge || "") !== ""
                                x: 6
                                y: 5
                                name: row.modelData.databaseBadge || ""
                                size: 7
                                color: Theme.secondaryText
                            }
                        }
                        onClicked: block.section.openDatabase(row.index)
                    }
                    ToolButton {
                        objectName: "workspaceDeleteButton"
                        visible: row.modelData.trailing === "buttons"
                        flat: true
                        Accessible.name: block.texts.deleteHelp || ""
                        ToolTip.visible: hovered
                        ToolTip.text: block.texts.deleteHelp || ""
                        contentItem: SymbolImage {
                            name: "trash"
                            size: 11
                            color: Theme.secondaryText
                        }
                        onClicked: block.section.askDelete(row.index)
                    }

                    TapHandler {
                        acceptedButtons: Qt.RightButton
                        onTapped: rowMenu.popup()
                    }
                    Menu {
                        id: rowMenu
                        Repeater {
                            model: row.modelData.menu || []
                            delegate: MenuItem {
                                id: menuEntry
                                required property var modelData
                                text: menuEntry.modelData.title
                                enabled: menuEntry.modelData.id !== "-"
                                height: menuEntry.modelData.id === "-" ? 9 : implicitHeight
                                onTriggered: block.section.menuAction(row.index, menuEntry.modelData.id)
                            }
                        }
                    }
                }

                // Nothing to show yet.
                InspectorUnavailableView {
                    objectName: "workspacesEmpty"
                    visible: row.modelData.kind === "empty"
                    Layout.fillWidth: true
                    symbol: "arrow.triangle.branch"
                    title: block.texts.emptyTitle || ""
                    message: block.texts.emptyMessage || ""
                }
            }
        }
    }

    // A dialog closed by the user drops a plain binding; these follow the model again.
    Binding {
        target: deleteDialog
        property: "visible"
        value: block.section ? block.section.confirmingDelete : false
    }
    Binding {
        target: failureDialog
        property: "visible"
        value: block.section ? block.section.showsDeleteFailure : false
    }

    Dialog {
        id: deleteDialog
        objectName: "deleteWorkspaceDialog"
        title: block.texts.deleteTitle || ""
        modal: true
        anchors.centerIn: Overlay.overlay
        width: 360
        Label {
            width: parent.width
            text: block.section ? block.section.deleteMessage : ""
            wrapMode: Text.Wrap
        }
        footer: RowLayout {
            spacing: 8
            Item { Layout.fillWidth: true }
            Button {
                text: block.texts.cancel || ""
                onClicked: deleteDialog.reject()
            }
            Button {
                text: block.texts.delete || ""
                palette.buttonText: Theme.destructive
                Layout.rightMargin: 12
                Layout.bottomMargin: 12
                onClicked: block.section.confirmDelete()
            }
        }
        onRejected: block.section.cancelDelete()
        onClosed: if (block.section && block.section.confirmingDelete) block.section.cancelDelete()
    }

    Dialog {
        id: failureDialog
        objectName: "deleteFailedDialog"
        title: block.section ? block.section.deleteFailureTitle : ""
        modal: true
        anchors.centerIn: Overlay.overlay
        width: 360
        standardButtons: Dialog.Ok
        Label {
            width: parent.width
            text: block.section ? block.section.deleteFailureMessage : ""
            wrapMode: Text.Wrap
        }
        onClosed: if (block.section) block.section.closeDeleteFailure()
    }
}
