import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zenk.Ui
import Zenk.SitesWindow

// Qt 6.4's linter cannot see that a delegate lives in its view's scope.
// qmllint disable unqualified
// The sites window's toolbar: the items the model lists, in its order.
ToolBar {
    id: toolbar
    required property SitesWindowModel model

    RowLayout {
        anchors.fill: parent
        spacing: Theme.toolbarSpacing

        // Every item the toolbar can hold, in order, made once (the search field keeps its
        // focus); the model decides which are present.
        Repeater {
            id: items
            model: toolbar.model.toolbarOrder

            delegate: Loader {
                id: slot
                required property string modelData
                required property int index
                readonly property string kind: toolbar.model.itemKind(modelData)
                objectName: "toolbar_" + modelData + "_" + index
                visible: toolbar.model.toolbarItems.includes(modelData)
                Layout.fillWidth: kind === "space"
                sourceComponent: kind === "space" ? spaceItem
                               : kind === "separator" ? separatorItem
                               : kind === "displayMode" ? displayModeItem
                               : kind === "viewOptions" ? viewOptionsItem
                               : kind === "search" ? searchItem
                               : kind === "inspector" ? inspectorItem
                               : buttonItem

                Component {
                    id: spaceItem
                    Item { implicitWidth: 8 }
                }
                Component {
                    id: separatorItem
                    ToolSeparator {}
                }
                Component {
                    id: buttonItem
                    ToolbarButton {
                        objectName: "toolbarButton_" + slot.modelData
                        text: toolbar.model.itemLabel(slot.modelData)
                        icon.name: toolbar.model.itemIcon(slot.modelData)
                        toolTip: toolbar.model.itemToolTip(slot.modelData)
                        accessibleName: toolbar.model.itemAccessibleName(slot.modelData)
                        onClicked: toolbar.model.activate(slot.modelData)
                    }
                }
                Component {
                    id: displayModeItem
                    Row {
                        objectName: "displayModeControl"
                        spacing: 1
                        Accessible.role: Accessible.Grouping
                        Accessible.name: toolbar.model.itemAccessibleName(slot.modelData)
                        Repeater {
                            model: toolbar.model.displayModeSegments
                            delegate: ToolbarButton {
                                required property var modelData
                                required property int index
                                objectName: index === 0 ? "gridModeButton" : "listModeButton"
                                text: modelData.name
                                icon.name: modelData.icon
                                toolTip: modelData.name
                                // Drawn checked from the model alone: a button that checked
                                // itself on a click would drop this binding and go on
                                // showing a mode no longer shown.
                                checked: toolbar.model.displayModeIndex === index
                                Accessible.checkable: true
                                Accessible.checked: checked
                                onClicked: toolbar.model.setDisplayModeIndex(index)
                            }
                        }
                    }
                }
                Component {
                    id: viewOptionsItem
                    ToolbarButton {
                        id: optionsButton
                        objectName: "viewOptionsButton"
                        text: toolbar.model.itemLabel(slot.modelData)
                        icon.name: toolbar.model.itemIcon(slot.modelData)
                        // An active sort order tints the symbol.
                        tint: toolbar.model.viewOptionsTinted ? Theme.accent : Theme.iconColor
                        toolTip: toolbar.model.itemToolTip(slot.modelData)
                        accessibleName: toolbar.model.itemAccessibleName(slot.modelData)
                        rightPadding: 14
                        onClicked: {
                            optionsMenu.entries = toolbar.model.viewOptionsMenu()
                            optionsMenu.open()
                        }
                        // The menu indicator.
                        SymbolImage {
                            anchors.right: parent.right
                            anchors.rightMargin: 3
                            anchors.verticalCenter: parent.verticalCenter
                            name: "chevron.down"
                            size: 8
                            color: Theme.secondaryIconColor
                        }
                        SiteEntryMenu {
                            id: optionsMenu
                            y: optionsButton.height
                            onPicked: (action, argument) => toolbar.model.triggerViewOption(action, argument)
                        }
                    }
                }
                Component {
                    id: searchItem
                    TextField {
                        id: field
                        objectName: "sitesSearchField"
                        implicitWidth: Theme.toolbarSearchWidth
                        leftPadding: Theme.iconSize + 12
                        placeholderText: qsTr("Search")
                        selectByMouse: true
                        text: toolbar.model.searchText
                        onTextEdited: toolbar.model.searchText = text
                        ToolTip.visible: hovered && text === ""
                        ToolTip.delay: 600
                        ToolTip.text: toolbar.model.itemToolTip(slot.modelData)
                        Accessible.name: toolbar.model.itemAccessibleName(slot.modelData)
                        Keys.onTabPressed: (event) => event.accepted = toolbar.model.searchFieldCommand("tab")
                        Keys.onEscapePressed: (event) => event.accepted = toolbar.model.searchFieldCommand("escape")
                        FocusRequest {
                            target: field
                            request: toolbar.model.searchFocusRequest
                            releaseRequest: toolbar.model.searchFocusReleaseRequest
                        }
                        SymbolImage {
                            x: 7
                            anchors.verticalCenter: parent.verticalCenter
                            name: "magnifyingglass"
                            size: Theme.iconSize - 2
                            color: Theme.secondaryIconColor
                        }
                    }
                }
                Component {
                    id: inspectorItem
                    ToolbarButton {
                        objectName: "inspectorButton"
                        text: toolbar.model.itemLabel(slot.modelData)
                        icon.name: toolbar.model.itemIcon(slot.modelData)
                        checkable: true
                        checked: toolbar.model.inspectorVisible
                        enabled: toolbar.model.inspectorEnabled
                        toolTip: toolbar.model.inspectorHelp
                        accessibleName: toolbar.model.itemAccessibleName(slot.modelData)
                        onClicked: toolbar.model.toggleInspector()
                    }
                }
            }
        }
    }
}
